/*
 * Checks which main-frame URLs and subframe origins QCefBridgePolicy lets reach the bridge, and
 * how originOf writes an origin. For local-file main-frame rows, pageScriptAllows also runs the
 * page-side policy script in a QJSEngine. It gives the script a fake location built from the same
 * URL and the policy's JSON, and the script must agree with the native answer. An empty allow list
 * lets every document through.
 */
#include "qcefbridgepolicy.h"

#include <QFile>
#include <QJSEngine>
#include <QTest>

namespace {

// What the page script decides for a main-frame document, run on the script as the profile gets it
// with a location as the browser commits it.
bool pageScriptAllows(const QCefBridgePolicy& policy, const QUrl& url)
{
    // BRIDGE_POLICY_SCRIPT is a path macro from the build. A script that cannot be read ends the
    // whole test run through qFatal instead of failing one row.
    QFile file(QStringLiteral(BRIDGE_POLICY_SCRIPT));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", BRIDGE_POLICY_SCRIPT);
    QJSEngine engine;
    QJSValue location = engine.newObject();
    // Like a browser's location.protocol, the scheme keeps its trailing colon, so "file:" or
    // "http:".
    location.setProperty("protocol", url.scheme() + ":");
    location.setProperty("host", url.host(QUrl::FullyEncoded) + (url.port() < 0 ? QString() : ":" + QString::number(url.port())));
    // FullyEncoded keeps percent-escapes in the path, so the script has to judge the encoded form
    // itself, as the encoded-slash rows need.
    location.setProperty("pathname", url.path(QUrl::FullyEncoded));
    // The origin is the native originOf result, so both halves work from one origin string.
    location.setProperty("origin", QCefBridgePolicy::originOf(url));
    engine.globalObject().setProperty("location", location);
    // Setting window.top to window itself makes the document look like the top-level frame.
    engine.evaluate("var window = {}; window.top = window;");
    // The %BRIDGE_POLICY% placeholder is replaced by the policy's JSON before the script is
    // evaluated. A script that throws on load is fatal.
    const QJSValue loaded = engine.evaluate(QString::fromUtf8(file.readAll()).replace("%BRIDGE_POLICY%", policy.toJson()));
    if (loaded.isError())
        qFatal("page script: %s", qPrintable(loaded.toString()));
    // The result of documentHasBridge() is coerced to bool; anything falsy counts as refused.
    return engine.evaluate("documentHasBridge()").toBool();
}

} // namespace

// The native half of the bridge's rule: which main-frame documents and subframe origins may call.
class TestQCefBridgePolicy : public QObject
{
    Q_OBJECT

private slots:
    void mainFrameDocuments_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("exam server, route") << "http://127.0.0.1:3127/#/login" << true;
        QTest::newRow("exam server, path and query") << "http://127.0.0.1:3127/a/b.html?x=1" << true;
        // The port must match exactly: a longer port and a port that is only a prefix are both
        // refused.
        QTest::newRow("other port") << "http://127.0.0.1:31270/" << false;
        QTest::newRow("port prefix") << "http://127.0.0.1:312/" << false;
        QTest::newRow("https") << "https://127.0.0.1:3127/" << false;
        QTest::newRow("other host") << "http://localhost:3127/" << false;
        // User info is not part of the origin, so this URL is allowed.
        QTest::newRow("user info") << "http://evil@127.0.0.1:3127/" << true;
        // The loading page matches whether its path is written plainly, percent-encoded, or with a
        // query and fragment after it.
        QTest::newRow("loading page") << "file:///opt/考试 目录/loading.html" << true;
        QTest::newRow("loading page, encoded") << "file:///opt/%E8%80%83%E8%AF%95%20%E7%9B%AE%E5%BD%95/loading.html"
                                               << true;
        QTest::newRow("loading page, query and fragment") << "file:///opt/考试 目录/loading.html?a#b" << true;
        QTest::newRow("other local page") << "file:///opt/考试 目录/other.html" << false;
        QTest::newRow("loading page elsewhere") << "file:///tmp/loading.html" << false;
        // A file URL must have an empty host; even "localhost" is refused.
        QTest::newRow("loading page, other host") << "file://other.host/opt/考试 目录/loading.html" << false;
        QTest::newRow("loading page, localhost") << "file://localhost/opt/考试 目录/loading.html" << false;
        // The path is compared exactly. Encoded slashes, dot segments and a trailing slash are all
        // refused, even where they could resolve to the same file.
        QTest::newRow("loading page, encoded leading slash") << "file:%2Fopt/考试 目录/loading.html" << false;
        QTest::newRow("loading page, encoded inner slash") << "file:///opt%2F考试 目录/loading.html" << false;
        QTest::newRow("loading page, dot segment") << "file:///opt/x/../考试 目录/loading.html" << false;
        QTest::newRow("loading page, trailing slash") << "file:///opt/考试 目录/loading.html/" << false;
        QTest::newRow("data") << "data:text/html,x" << false;
        QTest::newRow("blank") << "about:blank" << false;
    }

    void mainFrameDocuments()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        // The allow list holds one file URL for the loading page and one web origin written
        // without a trailing slash.
        const QCefBridgePolicy policy({"file:///opt/考试 目录/loading.html", "http://127.0.0.1:3127"});
        // Every row is checked natively. Only local-file rows also go through the page script.
        QCOMPARE(policy.allowsMainFrame(QUrl(url)), allowed);
        // The page script decides local pages on its own, before the page runs: it must agree.
        if (QUrl(url).isLocalFile())
            QCOMPARE(pageScriptAllows(policy, QUrl(url)), allowed);
    }

    void subframeOrigins_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("exam server") << "http://127.0.0.1:3127" << true;
        QTest::newRow("other port") << "http://127.0.0.1:3128" << false;
        QTest::newRow("opaque") << "null" << false;
        QTest::newRow("local page") << "file://" << false;
    }

    void subframeOrigins()
    {
        QFETCH(QString, origin);
        QFETCH(bool, allowed);
        // The web entry here ends in "/", yet the origin without a slash is still allowed.
        const QCefBridgePolicy policy({"file:///opt/考试 目录/loading.html", "http://127.0.0.1:3127/"});
        QCOMPARE(policy.allowsSubframeOrigin(origin), allowed);
    }

    void emptyListAllowsEveryDocument()
    {
        // An empty list allows any main frame and even the opaque subframe origin.
        const QCefBridgePolicy policy({});
        QVERIFY(policy.allowsMainFrame(QUrl("https://example.invalid/")));
        QVERIFY(policy.allowsSubframeOrigin("null"));
    }

    void originsAreNamedAsTheBrowserWritesThem_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("origin");
        // originOf drops user info, path, query and fragment.
        QTest::newRow("web") << "http://user@127.0.0.1:5555/a?b#c" << "http://127.0.0.1:5555";
        // The default port (443 for https) is left out.
        QTest::newRow("default port") << "https://example.invalid:443/x" << "https://example.invalid";
        // For a file URL the path stays in the origin, with no query or fragment.
        QTest::newRow("local page") << "file:///opt/a.html?q#f" << "file:///opt/a.html";
        // A data URL becomes just "data:".
        QTest::newRow("data") << "data:text/html,x" << "data:";
    }

    void originsAreNamedAsTheBrowserWritesThem()
    {
        QFETCH(QString, url);
        QFETCH(QString, origin);
        QCOMPARE(QCefBridgePolicy::originOf(QUrl(url)), origin);
    }
};

QTEST_GUILESS_MAIN(TestQCefBridgePolicy)
#include "tst_qcefbridgepolicy.moc"
