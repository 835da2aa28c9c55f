#include "qcefbridgepolicy.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// As the browser writes an origin: no default port.
QString webOrigin(QUrl url)
{
    if ((url.scheme() == "http" && url.port() == 80) || (url.scheme() == "https" && url.port() == 443))
        url.setPort(-1);
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString(QUrl::FullyEncoded);
}

} // namespace

QCefBridgePolicy::QCefBridgePolicy(const QStringList& origins) : any_(origins.isEmpty())
{
    for (const QString& entry : origins) {
        const QUrl url(entry);
        if (url.isLocalFile())
            localPages_ << url.path(QUrl::FullyDecoded);
        else
            webOrigins_ << webOrigin(url);
    }
}

bool QCefBridgePolicy::allowsMainFrame(const QUrl& documentUrl) const
{
    if (any_)
        return true;
    if (documentUrl.isLocalFile())
        return localPages_.contains(documentUrl.path(QUrl::FullyDecoded));
    return webOrigins_.contains(webOrigin(documentUrl));
}

bool QCefBridgePolicy::allowsSubframeOrigin(const QString& origin) const
{
    return any_ || webOrigins_.contains(origin);
}

QString QCefBridgePolicy::toJson() const
{
    const QJsonObject policy{{"any", any_},
                             {"webOrigins", QJsonArray::fromStringList(webOrigins_)},
                             {"localPages", QJsonArray::fromStringList(localPages_)}};
    return QString::fromUtf8(QJsonDocument(policy).toJson(QJsonDocument::Compact));
}

QString QCefBridgePolicy::originOf(const QUrl& documentUrl)
{
    if (documentUrl.isLocalFile())
        return documentUrl.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    if (!documentUrl.host().isEmpty())
        return webOrigin(documentUrl);
    return documentUrl.scheme() + ":";
}
