#pragma once

#include <QString>

// The local exam server: the only server the client ever contacts.
namespace localserver {

inline const QString address = QStringLiteral("127.0.0.1:3127");

inline QString readinessUrl()
{
    return QStringLiteral("http://%1/proxy/connect").arg(address);
}

inline QString unsentResultsUrl()
{
    return QStringLiteral("http://%1/proxy/seting/config?accessToken=0&t=0&clientId=587736&state=5&brandId=184960656")
        .arg(address);
}

// Opened by the browser view as http, fragment kept.
inline const QString examApplication = QStringLiteral("127.0.0.1:3127/#/login");

} // namespace localserver
