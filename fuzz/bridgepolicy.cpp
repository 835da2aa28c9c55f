// The page bridge's policy on any URL a main frame could commit and any origin a subframe could
// claim. Besides crashes: a local document passes only as the loading page itself, with no host.

#include "qcefbridgepolicy.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QString loadingPage = QStringLiteral("/opt/考试 目录/loading.html");
    static const QCefBridgePolicy policy({QUrl::fromLocalFile(loadingPage).toString(), "http://127.0.0.1:3127"});
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QUrl url(text);
    const bool allowed = policy.allowsMainFrame(url);
    policy.allowsSubframeOrigin(text);
    QCefBridgePolicy::originOf(url);
    if (allowed && url.isLocalFile() && (!url.host().isEmpty() || url.toLocalFile() != loadingPage))
        std::abort();
    return 0;
}
