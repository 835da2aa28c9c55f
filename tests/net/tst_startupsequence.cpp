// The start-up connection sequence against the real stand-in server, without a window or a browser:
// the steps before the server is looked for, the readiness attempts with their run-log lines, the
// answer, and a sequence that goes away while its worker still polls.

#include "corvidprocess.h"
#include "localserver.h"
#include "startupsequence.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The run-log messages without their time stamps.
QStringList logMessages(const QString& path)
{
    QFile file(path);
    QStringList messages;
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            messages << QString::fromUtf8(line.mid(24)) + "\n";
    return messages;
}

} // namespace

class StartupSequenceTest : public QObject
{
    Q_OBJECT

private slots:
    void readyServerIsReported_data();
    void readyServerIsReported();
    void unreachableServerIsReported_data();
    void unreachableServerIsReported();
    void stepsRunBeforeTheServerIsLookedFor();
    void recoveryRunsOffTheGuiThread();
    void sequenceGoneDuringRecoveryWaitsForIt();
    void sequenceGoneDuringTheCheckIsLeftAlone();
    void failureText();

private:
    QTemporaryDir dir;
    QString logPath() const { return dir.filePath("runlog.txt"); }
};

void StartupSequenceTest::readyServerIsReported_data()
{
    QTest::addColumn<QStringList>("serverArguments");
    QTest::addColumn<int>("expectedRequests");
    QTest::addColumn<QStringList>("expectedLog");

    QTest::newRow("ready at once") << QStringList() << 1 << QStringList();
    QTest::newRow("ready at the third attempt")
        << QStringList{"--ready-after", "2"} << 3
        << QStringList{"NormalGetRequest ret Error:1\r\n", "NormalGetRequest ret Error:1\r\n"};
    QTest::newRow("ret as the string 0") << QStringList{"--ret", R"("0")"} << 1 << QStringList();
    QTest::newRow("ret as 0.0") << QStringList{"--ret", "0.0"} << 1 << QStringList();
    QTest::newRow("text before a nul byte") << QStringList{"--connect-reply", "nul"} << 1 << QStringList();
}

void StartupSequenceTest::readyServerIsReported()
{
    QFETCH(QStringList, serverArguments);
    QFETCH(int, expectedRequests);
    QFETCH(QStringList, expectedLog);

    QFile::remove(logPath());
    CorvidProcess server;
    QVERIFY2(server.start(serverArguments), qPrintable(server.errorText()));
    StartupSequence sequence(RunLog(logPath()), {});
    QSignalSpy finished(&sequence, &StartupSequence::finished);

    sequence.run();

    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.takeFirst(), (QVariantList{true, localserver::address}));
    QCOMPARE(server.requestCount("/proxy/connect"), expectedRequests);
    QCOMPARE(logMessages(logPath()), expectedLog);
}

void StartupSequenceTest::unreachableServerIsReported_data()
{
    QTest::addColumn<bool>("serverRuns");
    QTest::addColumn<QStringList>("serverArguments");
    QTest::addColumn<QString>("expectedLine");

    QTest::newRow("nothing listening") << false << QStringList() << "NormalGetRequest Error. code = 1\r\n";
    QTest::newRow("http 404") << true << QStringList{"--connect-status", "404"}
                              << "NormalGetRequest Error. code = 203\r\n";
    QTest::newRow("ret never 0") << true << QStringList{"--ret", "1"} << "NormalGetRequest ret Error:1\r\n";
    QTest::newRow("ret true") << true << QStringList{"--ret", "true"} << "NormalGetRequest ret Error:\r\n";
    QTest::newRow("not json") << true << QStringList{"--connect-reply", "malformed"} << "NormalGetRequest ret Error:\r\n";
    QTest::newRow("top-level array") << true << QStringList{"--connect-reply", "array"}
                                     << "NormalGetRequest ret Error:\r\n";
    QTest::newRow("never answers") << true << QStringList{"--connect-reply", "hang"}
                                   << "NormalGetRequest Error. code = 5\r\n";
}

// Ten attempts, one run-log line each, then the answer: not ready.
void StartupSequenceTest::unreachableServerIsReported()
{
    QFETCH(bool, serverRuns);
    QFETCH(QStringList, serverArguments);
    QFETCH(QString, expectedLine);

    QFile::remove(logPath());
    CorvidProcess server;
    if (serverRuns)
        QVERIFY2(server.start(serverArguments), qPrintable(server.errorText()));
    StartupSequence sequence(RunLog(logPath()), {});
    QSignalSpy finished(&sequence, &StartupSequence::finished);

    sequence.run();

    QVERIFY(finished.wait(90000));
    QCOMPARE(finished.takeFirst(), (QVariantList{false, localserver::address}));
    QCOMPARE(logMessages(logPath()), QStringList(QVector<QString>(10, expectedLine).toList()));
    if (serverRuns)
        QCOMPARE(server.requestCount("/proxy/connect"), 10);
}

// An export cut short may have left the server stopped: it is finished off before the host is
// started and before the first request. Starting the host may wait for the service (an installed
// copy): that wait is the worker's, never the GUI thread's.
void StartupSequenceTest::stepsRunBeforeTheServerIsLookedFor()
{
    CorvidProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    QStringList order;
    std::atomic<bool> hostOnGuiThread{true};
    StartupSequence::Steps steps;
    steps.recover = [&] { order << QString("recover after %1 requests").arg(server.requestCount("/proxy/connect")); };
    steps.startServiceHost = [&] {
        hostOnGuiThread = QThread::currentThread() == qApp->thread();
        order << QString("host after %1 requests").arg(server.requestCount("/proxy/connect"));
    };
    StartupSequence sequence(RunLog(logPath()), steps);
    QSignalSpy finished(&sequence, &StartupSequence::finished);

    sequence.run();

    QVERIFY(finished.wait(30000));
    QCOMPARE(order, (QStringList{"recover after 0 requests", "host after 0 requests"}));
    QVERIFY(!hostOnGuiThread.load());
}

// Recovery may run restart.bat for seconds: the GUI thread goes on meanwhile, and the server is
// looked for only once it has ended.
void StartupSequenceTest::recoveryRunsOffTheGuiThread()
{
    CorvidProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<bool> recovering{false};
    std::atomic<bool> onGuiThread{true};
    std::atomic<int> hostStarts{0};
    StartupSequence::Steps steps;
    steps.recover = [&] {
        onGuiThread = QThread::currentThread() == qApp->thread();
        recovering = true;
        std::unique_lock<std::mutex> lock(mutex);
        released.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
        recovering = false;
    };
    steps.startServiceHost = [&] { ++hostStarts; };
    StartupSequence sequence(RunLog(logPath()), steps);
    QSignalSpy finished(&sequence, &StartupSequence::finished);

    sequence.run(); // returns while the recovery still runs

    QTRY_VERIFY_WITH_TIMEOUT(recovering.load(), 10000);
    QVERIFY(!onGuiThread.load());
    QTest::qWait(300); // the GUI thread's event loop runs; nothing goes on before the recovery ends
    QCOMPARE(hostStarts.load(), 0);
    QCOMPARE(server.requestCount("/proxy/connect"), 0);
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    released.notify_all();

    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.takeFirst().value(0).toBool(), true);
    QCOMPARE(hostStarts.load(), 1);
    QCOMPARE(server.requestCount("/proxy/connect"), 1);
}

// The window closed while an export cut short is being finished off: the recovery is waited for,
// and nothing is started after it.
void StartupSequenceTest::sequenceGoneDuringRecoveryWaitsForIt()
{
    std::atomic<bool> recovered{false};
    std::atomic<int> hostStarts{0};
    StartupSequence::Steps steps;
    steps.recover = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        recovered = true;
    };
    steps.startServiceHost = [&] { ++hostStarts; };
    auto sequence = std::make_unique<StartupSequence>(RunLog(logPath()), steps);
    sequence->run();

    sequence.reset();

    QVERIFY(recovered.load());
    QCoreApplication::processEvents();
    QCOMPARE(hostStarts.load(), 0);
}

// The window goes away while the worker is still polling: the worker must stop touching the
// sequence, and no answer comes.
void StartupSequenceTest::sequenceGoneDuringTheCheckIsLeftAlone()
{
    CorvidProcess server;
    QVERIFY2(server.start({"--ret", "1"}), qPrintable(server.errorText()));
    auto sequence = std::make_unique<StartupSequence>(RunLog(logPath()), StartupSequence::Steps{});
    QSignalSpy finished(sequence.get(), &StartupSequence::finished);
    sequence->run();
    QTRY_VERIFY_WITH_TIMEOUT(server.requestCount("/proxy/connect") >= 2, 30000);

    sequence.reset();

    const int requestsAtClose = server.requestCount("/proxy/connect");
    QTest::qWait(1500);
    QVERIFY(server.requestCount("/proxy/connect") <= requestsAtClose + 1);
    QCOMPARE(finished.count(), 0);
}

void StartupSequenceTest::failureText()
{
    QCOMPARE(startupFailureText(localserver::address),
             QStringLiteral("连接 127.0.0.1:3127 失败，请先检查网络配置，然后再次启动程序"));
    QCOMPARE(startupFailureText(localserver::address, QStringLiteral("student")),
             QStringLiteral("127.0.0.1:3127 被用户 student 的程序占用，它不是考试服务器。请联系管理员结束该程序，然后再次启动程序"));
}

QTEST_GUILESS_MAIN(StartupSequenceTest)
#include "tst_startupsequence.moc"
