// The close guard's decision from the server's reply, and the same decision over real HTTP from the
// stand-in server. No window and no browser: the window only shows the question.

#include "closeguard.h"
#include "corvidprocess.h"

#include <QtTest>

#include <string>

// Each row of the two data functions pairs the question the close guard should ask (empty when the
// window closes without asking) with the run-log line it should write. decidesFromTheReply feeds
// canned replies straight to closeGuardDecision, and asksTheServer gets the same decision over
// real HTTP from a CorvidProcess started per row.
class CloseGuardTest : public QObject
{
    Q_OBJECT

private slots:
    void decidesFromTheReply_data();
    void decidesFromTheReply();
    void asksTheServer_data();
    void asksTheServer();
};

namespace {

// Expected for network errors, missing or unparsable counts, and both counts at -1.
const QString unknown = QStringLiteral("获取评分数据出错了，请手动确认评分情况!");

// Takes the count as text, so a row can name a sum beyond the range of int, such as
// unsent("4294967294").
QString unsent(const QString& count)
{
    return QStringLiteral("我-设置 里还有%1条没上传完的数据，确定关闭吗？").arg(count);
}

} // namespace

void CloseGuardTest::decidesFromTheReply_data()
{
    QTest::addColumn<int>("networkError");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("question"); // empty: the window closes without asking
    QTest::addColumn<QString>("logLine");

    // Any nonzero network error gives the unknown question and a log line carrying that number;
    // the body is not looked at, as the 404 row with valid counts shows.
    QTest::newRow("server down") << 1 << QByteArray() << unknown << "failed to get json ec = 1\r\n";
    QTest::newRow("http 404") << 203 << QByteArray(R"({"failCount":2,"unCorrectCount":3})") << unknown
                              << "failed to get json ec = 203\r\n";
    QTest::newRow("never answers") << 5 << QByteArray() << unknown << "failed to get json ec = 5\r\n";
    // Both counts zero: no question and no log line, so the window closes at once.
    QTest::newRow("counts 0 and 0") << 0 << QByteArray(R"({"failCount":0,"unCorrectCount":0})") << "" << "";
    QTest::newRow("counts 2 and 3") << 0 << QByteArray(R"({"failCount":2,"unCorrectCount":3})") << unsent("5")
                                    << "";
    // The true sum, beyond the range of int: wrapped around, 2147483647 + 2147483647 would read
    // -2, and -2147483648 + -2147483648 would read 0 and close without asking.
    QTest::newRow("counts beyond int")
        << 0 << QByteArray(R"({"failCount":2147483647,"unCorrectCount":2147483647})") << unsent("4294967294") << "";
    QTest::newRow("negative counts beyond int")
        << 0 << QByteArray(R"({"failCount":-2147483648,"unCorrectCount":-2147483648})") << unsent("-4294967296")
        << "";
    // One count alone outside the range of int: read as an int it would be 0 and close without asking.
    QTest::newRow("count 2147483648") << 0 << QByteArray(R"({"failCount":2147483648,"unCorrectCount":0})")
                                      << unsent("2147483648") << "";
    QTest::newRow("count 2^40") << 0 << QByteArray(R"({"failCount":0,"unCorrectCount":1099511627776})")
                                << unsent("1099511627776") << "";
    // A negative count never cancels a positive one out of the sum (found by fuzzing).
    QTest::newRow("counts -1 and 1") << 0 << QByteArray(R"({"failCount":-1,"unCorrectCount":1})") << unsent("1")
                                     << "";
    QTest::newRow("counts 5 and -5") << 0 << QByteArray(R"({"failCount":5,"unCorrectCount":-5})") << unsent("5")
                                     << "";
    QTest::newRow("counts -1 and -1") << 0 << QByteArray(R"({"failCount":-1,"unCorrectCount":-1})") << unknown << "";
    // Counts given as strings or as fractions also close without asking and log nothing, unlike
    // missing counts, which ask.
    QTest::newRow("counts as strings") << 0 << QByteArray(R"({"failCount":"2","unCorrectCount":"3"})") << "" << "";
    QTest::newRow("counts 2.5 and 0") << 0 << QByteArray(R"({"failCount":2.5,"unCorrectCount":0})") << "" << "";
    // failCount is checked first, so a reply that is not a JSON object, is empty, or is an array
    // logs the fail-count line and never the correct-count one.
    QTest::newRow("failCount missing") << 0 << QByteArray(R"({"unCorrectCount":3})") << unknown
                                       << "failed to get fail count\r\n";
    QTest::newRow("unCorrectCount missing") << 0 << QByteArray(R"({"failCount":4})") << unknown
                                            << "failed to get correct count\r\n";
    QTest::newRow("not json") << 0 << QByteArray(R"({"failCount":2,"unCorrectCount":3)") << unknown
                              << "failed to get fail count\r\n";
    QTest::newRow("empty reply") << 0 << QByteArray() << unknown << "failed to get fail count\r\n";
    QTest::newRow("top-level array") << 0 << QByteArray(R"([{"failCount":2,"unCorrectCount":3}])") << unknown
                                     << "failed to get fail count\r\n";
    // Expects the reply to be read only up to the nul byte: the object before it still yields 2 +
    // 3 = 5.
    QTest::newRow("text before a nul byte")
        << 0 << (QByteArray(R"({"failCount":2,"unCorrectCount":3})") + '\0' + R"({"garbage":)") << unsent("5") << "";
}

void CloseGuardTest::decidesFromTheReply()
{
    QFETCH(int, networkError);
    QFETCH(QByteArray, body);
    QFETCH(QString, question);
    QFETCH(QString, logLine);

    // toStdString keeps the embedded nul and the bytes after it, so stopping at the nul is left to
    // closeGuardDecision.
    const CloseGuardDecision decision = closeGuardDecision(networkError, body.toStdString());
    QCOMPARE(decision.question, question);
    QCOMPARE(decision.logLine, logLine);
}

void CloseGuardTest::asksTheServer_data()
{
    QTest::addColumn<bool>("serverRuns");
    QTest::addColumn<QStringList>("serverArguments");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("logLine");

    // A subset of the rows above, so each outcome is seen again over HTTP; with nothing listening
    // the error is 1.
    QTest::newRow("server down") << false << QStringList() << unknown << "failed to get json ec = 1\r\n";
    QTest::newRow("http 404") << true << QStringList{"--config-status", "404"} << unknown
                              << "failed to get json ec = 203\r\n";
    QTest::newRow("counts 2 and 3") << true << QStringList{"--fail-count", "2", "--uncorrect-count", "3"}
                                    << unsent("5") << "";
    QTest::newRow("count 2147483648") << true << QStringList{"--fail-count", "2147483648", "--uncorrect-count", "0"}
                                      << unsent("2147483648") << "";
    QTest::newRow("text before a nul byte") << true << QStringList{"--config-reply", "nul", "--fail-count", "2",
                                                                   "--uncorrect-count", "3"}
                                            << unsent("5") << "";
}

void CloseGuardTest::asksTheServer()
{
    QFETCH(bool, serverRuns);
    QFETCH(QStringList, serverArguments);
    QFETCH(QString, question);
    QFETCH(QString, logLine);

    // Declared in every row but started only when the row wants a server, with that row's
    // arguments.
    CorvidProcess server;
    if (serverRuns)
        QVERIFY2(server.start(serverArguments), qPrintable(server.errorText()));
    const CloseGuardDecision decision = askServerBeforeClose();
    QCOMPARE(decision.question, question);
    QCOMPARE(decision.logLine, logLine);
    // Exactly one config request per decision, so a failed or odd reply is not retried.
    if (serverRuns)
        QCOMPARE(server.requestCount("/proxy/seting/config"), 1);
}

QTEST_GUILESS_MAIN(CloseGuardTest)
#include "tst_closeguard.moc"
