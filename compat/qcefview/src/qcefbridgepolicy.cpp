/*
 * Turns configured origin strings into an allow-list. Local file URLs are kept as decoded path
 * segments and everything else as normalized web origins. The allows functions compare a document
 * against these lists, and toJson gives page scripts the same lists, so both sides decide alike.
 */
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

// The path split where the URL has a slash, then each part decoded: "%2F" stays inside its part.
QStringList pathSegments(const QUrl& url)
{
    // Splits the still-encoded path: "/a%2Fb" gives ["", "a/b"], while "/a/b" gives ["", "a",
    // "b"], so the two never match.
    QStringList segments = url.path(QUrl::FullyEncoded).split(QLatin1Char('/'));
    for (QString& segment : segments)
        segment = QUrl::fromPercentEncoding(segment.toUtf8());
    return segments;
}

} // namespace

// An empty list sets any_, and every document is then allowed.
QCefBridgePolicy::QCefBridgePolicy(const QStringList& origins) : any_(origins.isEmpty())
{
    for (const QString& entry : origins) {
        const QUrl url(entry);
        if (url.isLocalFile())
            localPages_ << pathSegments(url);
        else
            webOrigins_ << webOrigin(url);
    }
}

bool QCefBridgePolicy::allowsMainFrame(const QUrl& documentUrl) const
{
    if (any_)
        return true;
    if (documentUrl.isLocalFile())
        return documentUrl.host().isEmpty() && localPages_.contains(pathSegments(documentUrl));
    return webOrigins_.contains(webOrigin(documentUrl));
}

bool QCefBridgePolicy::allowsSubframeOrigin(const QString& origin) const
{
    // Compared as plain text against web origins only, so local pages never allow a subframe.
    return any_ || webOrigins_.contains(origin);
}

QString QCefBridgePolicy::toJson() const
{
    QJsonArray localPages;
    for (const QStringList& segments : localPages_)
        localPages.append(QJsonArray::fromStringList(segments));
    const QJsonObject policy{{"any", any_},
                             {"webOrigins", QJsonArray::fromStringList(webOrigins_)},
                             {"localPages", localPages}};
    return QString::fromUtf8(QJsonDocument(policy).toJson(QJsonDocument::Compact));
}

QString QCefBridgePolicy::originOf(const QUrl& documentUrl)
{
    if (documentUrl.isLocalFile())
        return documentUrl.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    if (!documentUrl.host().isEmpty())
        return webOrigin(documentUrl);
    // For example a "data:" document yields "data:".
    return documentUrl.scheme() + ":";
}
