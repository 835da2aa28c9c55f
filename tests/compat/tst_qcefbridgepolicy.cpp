#include "qcefbridgepolicy.h"

#include <QTest>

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
        QTest::newRow("other port") << "http://127.0.0.1:31270/" << false;
        QTest::newRow("port prefix") << "http://127.0.0.1:312/" << false;
        QTest::newRow("https") << "https://127.0.0.1:3127/" << false;
        QTest::newRow("other host") << "http://localhost:3127/" << false;
        QTest::newRow("user info") << "http://evil@127.0.0.1:3127/" << true;
        QTest::newRow("loading page") << "file:///opt/考试 目录/loading.html" << true;
        QTest::newRow("loading page, encoded") << "file:///opt/%E8%80%83%E8%AF%95%20%E7%9B%AE%E5%BD%95/loading.html"
                                               << true;
        QTest::newRow("loading page, query and fragment") << "file:///opt/考试 目录/loading.html?a#b" << true;
        QTest::newRow("other local page") << "file:///opt/考试 目录/other.html" << false;
        QTest::newRow("loading page elsewhere") << "file:///tmp/loading.html" << false;
        QTest::newRow("data") << "data:text/html,x" << false;
        QTest::newRow("blank") << "about:blank" << false;
    }

    void mainFrameDocuments()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        const QCefBridgePolicy policy({"file:///opt/考试 目录/loading.html", "http://127.0.0.1:3127"});
        QCOMPARE(policy.allowsMainFrame(QUrl(url)), allowed);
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
        const QCefBridgePolicy policy({"file:///opt/考试 目录/loading.html", "http://127.0.0.1:3127/"});
        QCOMPARE(policy.allowsSubframeOrigin(origin), allowed);
    }

    void emptyListAllowsEveryDocument()
    {
        const QCefBridgePolicy policy({});
        QVERIFY(policy.allowsMainFrame(QUrl("https://example.invalid/")));
        QVERIFY(policy.allowsSubframeOrigin("null"));
    }

    void originsAreNamedAsTheBrowserWritesThem_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("origin");
        QTest::newRow("web") << "http://user@127.0.0.1:5555/a?b#c" << "http://127.0.0.1:5555";
        QTest::newRow("default port") << "https://example.invalid:443/x" << "https://example.invalid";
        QTest::newRow("local page") << "file:///opt/a.html?q#f" << "file:///opt/a.html";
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
