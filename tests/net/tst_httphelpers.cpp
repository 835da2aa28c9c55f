// The HTTP helpers against the real stand-in server over loopback.

#include "corvidprocess.h"
#include "httpgetsync.h"
#include "localserver.h"

#include <QNetworkReply>
#include <QtTest>

#include <thread>

// Each slot pair is a Qt data-driven test: the _data function adds one row per case, and the plain
// function runs once per row, reading the columns with QFETCH.
class HttpHelpersTest : public QObject
{
    Q_OBJECT

private slots:
    void jsonStringValueReadsOneMember_data();
    void jsonStringValueReadsOneMember();
    void httpGetSyncReportsQtErrorCode_data();
    void httpGetSyncReportsQtErrorCode();
    void httpGetSyncRunsOnAPlainThread();
    void httpGetSyncCutShortIsAFailure_data();
    void httpGetSyncCutShortIsAFailure();
};

void HttpHelpersTest::jsonStringValueReadsOneMember_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected");

    // Numbers come back as text: whole values lose any fraction, so 0.0 reads 0, and large ones
    // keep six significant digits, so 1234567 reads 1.23457e+06.
    QTest::newRow("number 0") << QByteArray(R"({"ret":0})") << QByteArray("0");
    QTest::newRow("number 0.0") << QByteArray(R"({"ret":0.0})") << QByteArray("0");
    QTest::newRow("number 2.5") << QByteArray(R"({"ret":2.5})") << QByteArray("2.5");
    QTest::newRow("number 1234567") << QByteArray(R"({"ret":1234567})") << QByteArray("1.23457e+06");
    QTest::newRow("number -1") << QByteArray(R"({"ret":-1})") << QByteArray("-1");
    QTest::newRow("string 0") << QByteArray(R"({"ret":"0"})") << QByteArray("0");
    QTest::newRow("chinese string") << QByteArray(R"({"ret":"未就绪"})") << QByteArray("未就绪");
    // A member that is neither number nor string, a missing key, or text that is not one top-level
    // object all give an empty result.
    QTest::newRow("bool") << QByteArray(R"({"ret":true})") << QByteArray();
    QTest::newRow("null") << QByteArray(R"({"ret":null})") << QByteArray();
    QTest::newRow("array") << QByteArray(R"({"ret":[0]})") << QByteArray();
    QTest::newRow("object") << QByteArray(R"({"ret":{"v":0}})") << QByteArray();
    QTest::newRow("missing key") << QByteArray(R"({"code":0})") << QByteArray();
    QTest::newRow("not json") << QByteArray("ret=0") << QByteArray();
    QTest::newRow("truncated") << QByteArray(R"({"ret":0)") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("top-level array") << QByteArray(R"([{"ret":0}])") << QByteArray();
    // Length 20 keeps the 11-character object, the nul and eight characters of an unclosed second
    // object; reading stops at the nul, so the result is a.
    QTest::newRow("nul ends the text") << QByteArray(R"({"ret":"a"})" "\0" R"({"ret":"b)", 20) << QByteArray("a");
    // Length 9 keeps the seven characters before the nul and the 0 after it but not the brace, so
    // the object ends at the nul and nothing is found.
    QTest::newRow("nul cuts the object") << QByteArray(R"({"ret":)" "\0" R"(0})", 9) << QByteArray();
}

void HttpHelpersTest::jsonStringValueReadsOneMember()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);
    const std::string value = jsonStringValue(body.toStdString(), "ret");
    QCOMPARE(QByteArray::fromStdString(value), expected);
}

void HttpHelpersTest::httpGetSyncReportsQtErrorCode_data()
{
    QTest::addColumn<bool>("serverRuns");
    QTest::addColumn<QStringList>("serverArguments");
    QTest::addColumn<int>("expectedCode");
    QTest::addColumn<QByteArray>("expectedBody");  // null: not compared

    QTest::newRow("ready") << true << QStringList() << 0 << QByteArray(R"({"ret":0})");
    // An empty but non-null expected body is compared, so this row checks that a refused
    // connection clears the out-parameter.
    QTest::newRow("nothing listening") << false << QStringList() << int(QNetworkReply::ConnectionRefusedError)
                                       << QByteArray("");
    QTest::newRow("http 404") << true << QStringList{"--connect-status", "404"}
                              << int(QNetworkReply::ContentNotFoundError) << QByteArray();
    QTest::newRow("http 500") << true << QStringList{"--connect-status", "500"}
                              << int(QNetworkReply::InternalServerError) << QByteArray();
    QTest::newRow("empty reply") << true << QStringList{"--connect-reply", "empty"} << 0 << QByteArray("");
    // Length 21 covers the whole reply, nul and trailing garbage included, so every received byte
    // must come back.
    QTest::newRow("nul kept") << true << QStringList{"--connect-reply", "nul"} << 0
                              << QByteArray(R"({"ret":0})" "\0" R"({"garbage":)", 21);
    // A server that accepts but never replies ends in OperationCanceledError, so the helper gives
    // up by itself.
    QTest::newRow("never answers") << true << QStringList{"--connect-reply", "hang"}
                                   << int(QNetworkReply::OperationCanceledError) << QByteArray("");
}

void HttpHelpersTest::httpGetSyncReportsQtErrorCode()
{
    QFETCH(bool, serverRuns);
    QFETCH(QStringList, serverArguments);
    QFETCH(int, expectedCode);
    QFETCH(QByteArray, expectedBody);

    CorvidProcess server;
    if (serverRuns)
        QVERIFY2(server.start(serverArguments), qPrintable(server.errorText()));

    // Filled in advance so each row shows whether the helper replaces or clears what the
    // out-parameter held.
    std::string body = "left over from an earlier request";
    const int code = httpGetSync(localserver::readinessUrl(), body);

    QCOMPARE(code, expectedCode);
    if (!expectedBody.isNull())
        QCOMPARE(QByteArray::fromStdString(body), expectedBody);
    // One request per call: the helper does not retry, even after an error status.
    if (serverRuns)
        QCOMPARE(server.requestCount("/proxy/connect"), 1);
}

// The readiness worker is a plain native thread, not a QThread.
void HttpHelpersTest::httpGetSyncRunsOnAPlainThread()
{
    CorvidProcess server;
    QVERIFY2(server.start({"--connect-reply", "huge"}), qPrintable(server.errorText()));

    int code = -1;
    std::string body;
    // A std::thread has no Qt event loop, so the helper must do its own waiting for the reply
    // inside the call.
    std::thread worker([&] { code = httpGetSync(localserver::readinessUrl(), body); });
    worker.join();

    QCOMPARE(code, 0);
    // The huge reply exceeds 8 MiB, 8,388,608 bytes, so the whole body must be read before ret is
    // found.
    QVERIFY(body.size() > 8u * 1024 * 1024);
    QCOMPARE(jsonStringValue(body, "ret"), std::string("0"));
}

// A quit() from elsewhere (the start-up failure box answered while the close guard waits) ends
// the helper's event loop before the reply is complete, or keeps it from running at all.
void HttpHelpersTest::httpGetSyncCutShortIsAFailure_data()
{
    QTest::addColumn<QStringList>("serverArguments");
    QTest::addColumn<int>("quitAfterMs");  // -1: quit before the call

    QTest::newRow("quit while the server is silent") << QStringList{"--connect-reply", "hang"} << 300;
    QTest::newRow("quit before the call, server ready") << QStringList() << -1;
}

void HttpHelpersTest::httpGetSyncCutShortIsAFailure()
{
    QFETCH(QStringList, serverArguments);
    QFETCH(int, quitAfterMs);

    CorvidProcess server;
    QVERIFY2(server.start(serverArguments), qPrintable(server.errorText()));

    // A quit() before the call keeps the helper's loop from running; the timer fires 300 ms into a
    // request the silent server never answers.
    if (quitAfterMs < 0)
        QCoreApplication::quit();
    else
        QTimer::singleShot(quitAfterMs, qApp, &QCoreApplication::quit);
    std::string body = "left over from an earlier request";
    const int code = httpGetSync(localserver::readinessUrl(), body);
    // quit() leaves the thread refusing new event loops until the application loop runs again.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();

    // Either way the call counts as cancelled and the stale body must come back empty.
    QCOMPARE(code, int(QNetworkReply::OperationCanceledError));
    QCOMPARE(QByteArray::fromStdString(body), QByteArray());
}

QTEST_GUILESS_MAIN(HttpHelpersTest)
#include "tst_httphelpers.moc"
