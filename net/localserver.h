#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// The local exam server: the only server the client ever contacts.
namespace localserver {

inline constexpr unsigned short port = 3127;
inline const QString address = QStringLiteral("127.0.0.1:%1").arg(port);

inline QString readinessUrl()
{
    return QStringLiteral("http://%1/proxy/connect").arg(address);
}

inline QString unsentResultsUrl()
{
    return QStringLiteral("http://%1/proxy/seting/config?accessToken=0&t=0&clientId=587736&state=5&brandId=184960656")
        .arg(address);
}

// The documents that get the page bridge: the loading page of the program directory and every
// page of the local exam server. Links may lead elsewhere; those pages get no bridge.
inline QStringList bridgeOrigins(const QString& programDir)
{
    return {QUrl::fromLocalFile(programDir + "/loading.html").toString(), QStringLiteral("http://%1").arg(address)};
}

// Opened by the browser view as http, fragment kept.
inline const QString examApplication = QStringLiteral("127.0.0.1:3127/#/login");

} // namespace localserver
