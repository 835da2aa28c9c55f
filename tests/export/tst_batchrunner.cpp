// The batch runner with real interpreter processes and small batch files written per case.

#include "batchrunner.h"
#include "programdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <csignal>

namespace {

// Chinese text as a Chinese Windows prints it: code page 936.
const QString kChinese = QStringLiteral("服务已停止");

// Writes each byte as a backslash and its octal value, so the script stays ASCII while printf
// emits the exact bytes; byte 0xB7 (183 = 2·64 + 6·8 + 7) becomes "\267".
QByteArray octalEscaped(const QByteArray& bytes)
{
    QByteArray escaped;
    for (const char c : bytes)
        escaped += '\\' + QByteArray::number(static_cast<unsigned char>(c), 8);
    return escaped;
}


} // namespace

// Registered so that Outcome can be a QTest data column.
Q_DECLARE_METATYPE(BatchRun::Outcome)

class BatchRunnerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void runs_data();
    void runs();
    void runsInItsOwnFolder();
    void sameRunnerTwiceKeepsOnlyLastRun();
    void timeOutEndsWholeTree();
    void leavesWhatAFinishedRunStarted();
    void failureReason_data();
    void failureReason();

private:
    // Returns an empty path if the file cannot be written in full; callers check with QVERIFY.
    QString writeBatch(const QString& relativePath, const QByteArray& script);

    // A single directory shared by all test functions; writeBatch puts each case's script in it.
    QTemporaryDir dir;
};

void BatchRunnerTest::initTestCase()
{
    QVERIFY(dir.isValid());
    // The program decodes batch output in the system's code page; make it the Chinese one.
    QTextCodec* gbk = QTextCodec::codecForName("GBK");
    QVERIFY(gbk);
    // initTestCase runs before the data functions, so toLocal8Bit in runs_data already yields GBK
    // bytes.
    QTextCodec::setCodecForLocale(gbk);
}

QString BatchRunnerTest::writeBatch(const QString& relativePath, const QByteArray& script)
{
    const QString path = dir.filePath(relativePath);
    // Creates parent folders such as "program dir" for nested paths.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure, just like a failed open.
    if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size())
        return QString();
    return path;
}

void BatchRunnerTest::runs_data()
{
    QTest::addColumn<QString>("fileName");
    // An empty script writes no file, so the row runs a path that does not exist.
    QTest::addColumn<QByteArray>("script"); // empty: no file
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("errorMessage"); // %1: the batch path
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("errorOutput");
    QTest::addColumn<BatchRun::Outcome>("outcome");

    using Outcome = BatchRun::Outcome;
    // A missing file is never started: exit code -1 and no output.
    QTest::newRow("missing file") << "missing.bat" << QByteArray() << QStringList() << -1 << false
                                  << "BAT 文件不存在: %1" << -1 << "" << "" << Outcome::NotStarted;
    // Standard output and standard error come back separately.
    QTest::newRow("exit 0 with output") << "ok.bat" << QByteArray("echo stopped\necho warn >&2\nexit 0\n")
                                        << QStringList() << -1 << true << "" << 0 << "stopped\n" << "warn\n"
                                        << Outcome::Exited;
    // A nonzero exit still counts as Exited, but runBat returns false.
    QTest::newRow("exit 3") << "three.bat" << QByteArray("echo partial\nexit 3\n") << QStringList() << -1 << false
                            << "" << 3 << "partial\n" << "" << Outcome::Exited;
    // What the script printed before it hung says what it was waiting for.
    QTest::newRow("time-out kills") << "slow.bat" << QByteArray("echo early\nsleep 5\n") << QStringList() << 300
                                    << false << "进程执行超时（超过 300 毫秒）" << -1 << "early\n" << ""
                                    << Outcome::TimedOut;
    // The script sends itself SIGSEGV; its exit code is not compared (see runs).
    QTest::newRow("crash") << "crash.bat" << QByteArray("echo before\nkill -SEGV $$\n") << QStringList() << -1
                           << false << "进程异常退出（崩溃）" << 0 << "before\n" << "" << Outcome::Crashed;
    // Arguments with a blank or non-ASCII text reach the script as separate, whole arguments.
    QTest::newRow("arguments after the file")
        << "args.bat" << QByteArray("echo \"$1|$2\"\n") << QStringList{"two words", "二"} << -1 << true << "" << 0
        << "two words|二\n" << "" << Outcome::Exited;
    // printf prints the GBK bytes, and the runner must decode them with the locale codec back to
    // the original text.
    QTest::newRow("output in local code page")
        << "chinese.bat" << "printf '" + octalEscaped(kChinese.toLocal8Bit()) + "\\n'\n" << QStringList() << -1
        << true << "" << 0 << kChinese + "\n" << "" << Outcome::Exited;
}

void BatchRunnerTest::runs()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, script);
    QFETCH(QStringList, arguments);
    QFETCH(int, timeoutMs);
    QFETCH(bool, result);
    QFETCH(QString, errorMessage);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, errorOutput);
    QFETCH(BatchRun::Outcome, outcome);

    // An empty script gives the path of a file that was never written.
    const QString path = script.isEmpty() ? dir.filePath(fileName) : writeBatch(fileName, script);
    QVERIFY(!path.isEmpty());
    BatchRunner runner;
    QCOMPARE(runner.runBat(path, arguments, timeoutMs), result);
    // %1 is filled with the batch path only in rows whose message contains it.
    QCOMPARE(runner.errorMessage(), errorMessage.contains("%1") ? errorMessage.arg(path) : errorMessage);
    // A crashed run's exit code is not compared.
    if (!errorMessage.contains(QStringLiteral("崩溃")))
        QCOMPARE(runner.exitCode(), exitCode);
    QCOMPARE(runner.output(), output);
    QCOMPARE(runner.errorOutput(), errorOutput);
    QCOMPARE(runner.isSuccess(), result);
    QCOMPARE(runner.lastRun().outcome, outcome);
    QCOMPARE(runner.lastRun().succeeded(), result);
}

void BatchRunnerTest::runsInItsOwnFolder()
{
    // The batch file writes beside itself through a relative path; the test runs elsewhere.
    const QString path = writeBatch("program dir/stop server.bat", "echo marker > here.txt\npwd\n");
    QVERIFY(!path.isEmpty());
    // The working directory must differ, or the relative write would prove nothing.
    QVERIFY(QDir::current().absolutePath() != QFileInfo(path).absolutePath());
    BatchRunner runner;
    QVERIFY(runner.runBat(path, {}, 30000));
    // pwd prints the script's own folder, so the runner starts it there.
    QCOMPARE(runner.output().trimmed(), QFileInfo(path).absolutePath());
    QVERIFY(QFileInfo::exists(dir.filePath("program dir/here.txt")));
}

void BatchRunnerTest::sameRunnerTwiceKeepsOnlyLastRun()
{
    const QString failing = writeBatch("first.bat", "echo first\necho oops >&2\nexit 2\n");
    BatchRunner runner;
    QVERIFY(!runner.runBat(failing, {}, 30000));
    QCOMPARE(runner.exitCode(), 2);

    // A missing file must reset the exit code to -1 and clear both outputs, keeping nothing from
    // the previous run.
    QVERIFY(!runner.runBat(dir.filePath("gone.bat"), {}, 30000));
    QCOMPARE(runner.exitCode(), -1);
    QCOMPARE(runner.output(), QString());
    QCOMPARE(runner.errorOutput(), QString());
    QVERIFY(runner.errorMessage().startsWith("BAT 文件不存在: "));

    // A silent success clears the error message the previous run left.
    const QString quiet = writeBatch("second.bat", "exit 0\n");
    QVERIFY(runner.runBat(quiet, {}, 30000));
    QCOMPARE(runner.exitCode(), 0);
    QCOMPARE(runner.output(), QString());
    QCOMPARE(runner.errorOutput(), QString());
    QCOMPARE(runner.errorMessage(), QString());
    QVERIFY(runner.isSuccess());
}

// A hung script's children and grandchildren end with it, also those that ignore SIGTERM.
void BatchRunnerTest::timeOutEndsWholeTree()
{
    // The script and a subshell both ignore SIGTERM, and each starts a sleep; four process ids go
    // to pids in the script's folder.
    const QString path = writeBatch("hang.bat", "trap '' TERM\n"
                                                "(trap '' TERM; sleep 1000 & echo $! >> pids; wait) &\n"
                                                "echo $! >> pids\n"
                                                "sleep 1000 &\n"
                                                "echo $! >> pids\n"
                                                "echo $$ >> pids\n"
                                                "wait\n");
    QVERIFY(!path.isEmpty());
    BatchRunner runner;
    QVERIFY(!runner.runBat(path, {}, 1000));
    QCOMPARE(runner.lastRun().outcome, BatchRun::Outcome::TimedOut);

    QFile pidFile(dir.filePath("pids"));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const QList<QByteArray> pids = pidFile.readAll().split('\n');
    // The file ends with a newline, so splitting gives four ids and one empty item.
    QCOMPARE(pids.size(), 5); // four and the empty end
    for (const QByteArray& pid : pids) {
        if (!pid.isEmpty())
            QTRY_VERIFY2_WITH_TIMEOUT(!isRunning(pid.toLongLong()), pid.constData(), 5000);
    }
}

// A server that restart.bat starts in the background outlives the run that started it.
void BatchRunnerTest::leavesWhatAFinishedRunStarted()
{
    // The background sleep has its streams redirected, so it holds none of the runner's pipes and
    // the run can finish.
    const QString path = writeBatch("start-server.bat", "sleep 30 >/dev/null 2>&1 </dev/null &\necho $! > server.pid\n");
    QVERIFY(!path.isEmpty());
    BatchRunner runner;
    QVERIFY(runner.runBat(path, {}, 10000));
    QFile pidFile(dir.filePath("server.pid"));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const qint64 server = pidFile.readAll().trimmed().toLongLong();
    QVERIFY(server > 0);
    // Gives the run's cleanup time; the server must still be running afterwards.
    QTest::qWait(300);
    QVERIFY(isRunning(server));
    ::kill(static_cast<pid_t>(server), SIGKILL);
}

void BatchRunnerTest::failureReason_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("reason");

    // Seven lines are printed and the reason keeps the last five, stdout and stderr together,
    // joined by " | ": line3 to line6, then the error line.
    QTest::newRow("exit code with last lines")
        << QByteArray("for i in 1 2 3 4 5 6; do echo line$i; done\necho 服务无法停止 >&2\nexit 3\n") << 10000
        << "退出码 3，最后输出: line3 | line4 | line5 | line6 | 服务无法停止";
    QTest::newRow("silent exit code") << QByteArray("exit 2\n") << 10000 << "退出码 2";
    QTest::newRow("time-out with what it printed") << QByteArray("echo 正在停止服务\nsleep 30\n") << 300
                                                   << "进程执行超时（超过 300 毫秒），最后输出: 正在停止服务";
    // A 300-character line is cut to 200 characters.
    QTest::newRow("long line cut") << QByteArray("printf '%0300d\\n' 0\nexit 1\n") << 10000
                                   << "退出码 1，最后输出: " + QString(200, '0');
}

void BatchRunnerTest::failureReason()
{
    QFETCH(QByteArray, script);
    QFETCH(int, timeoutMs);
    QFETCH(QString, reason);

    // UTF-8, so the script's Chinese text is decoded as written; the guard restores GBK for the
    // tests that follow.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    const auto restoreCodec = qScopeGuard([] { QTextCodec::setCodecForLocale(QTextCodec::codecForName("GBK")); });
    const QString path = writeBatch("reason.bat", script);
    QVERIFY(!path.isEmpty());
    // runBatchFile returns the run, and failureReason combines the outcome with the last lines
    // printed.
    QCOMPARE(runBatchFile(path, timeoutMs).failureReason(), reason);
}

QTEST_GUILESS_MAIN(BatchRunnerTest)
#include "tst_batchrunner.moc"
