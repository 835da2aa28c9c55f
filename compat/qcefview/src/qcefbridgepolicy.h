#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// Which documents get the page bridge (QCefConfig::setBridgeOrigins): the same rule for the
// scripts that build the bridge in a document and for the native side that takes its calls.
class QCefBridgePolicy
{
public:
    explicit QCefBridgePolicy(const QStringList& origins);

    // A web document by its origin; a local one only with an empty host and exactly a local page's
    // path, segment by segment as the browser commits it, so that an encoded slash or another host
    // never passes for the loading page.
    bool allowsMainFrame(const QUrl& documentUrl) const;
    bool allowsSubframeOrigin(const QString& origin) const;

    // The policy as the page scripts read it (bridgepolicy.js).
    QString toJson() const;

    // "http://127.0.0.1:3127" for a web document, the file URL without query and fragment for
    // a local one, the scheme alone for anything else ("data:").
    static QString originOf(const QUrl& documentUrl);

private:
    bool any_;
    QStringList webOrigins_;
    QList<QStringList> localPages_; // decoded path segments
};
