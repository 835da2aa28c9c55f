// The batch runner with real interpreter processes and small batch files written per case.

#include "batchrunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

namespace {

// Chinese text as a Chinese Windows prints it: code page 936.
const QString kChinese = QStringLiteral("服务已停止");

QByteArray octalEscaped(const QByteArray& bytes)
{
    QByteArray escaped;
    for (const char c : bytes)
        escaped += '\\' + QByteArray::number(static_cast<unsigned char>(c), 8);
    return escaped;
}

} // namespace

class BatchRunnerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void runs_data();
    void runs();
    void runsInItsOwnFolder();
    void sameRunnerTwiceKeepsOnlyLastRun();

private:
    QString writeBatch(const QString& relativePath, const QByteArray& script);

    QTemporaryDir dir;
};

void BatchRunnerTest::initTestCase()
{
    QVERIFY(dir.isValid());
    // The program decodes batch output in the system's code page; make it the Chinese one.
    QTextCodec* gbk = QTextCodec::codecForName("GBK");
    QVERIFY(gbk);
    QTextCodec::setCodecForLocale(gbk);
}

QString BatchRunnerTest::writeBatch(const QString& relativePath, const QByteArray& script)
{
    const QString path = dir.filePath(relativePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size())
        return QString();
    return path;
}

void BatchRunnerTest::runs_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("script"); // empty: no file
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("errorMessage"); // %1: the batch path
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("errorOutput");

    QTest::newRow("missing file") << "missing.bat" << QByteArray() << QStringList() << -1 << false
                                  << "BAT 文件不存在: %1" << -1 << "" << "";
    QTest::newRow("exit 0 with output") << "ok.bat" << QByteArray("echo stopped\necho warn >&2\nexit 0\n")
                                        << QStringList() << -1 << true << "" << 0 << "stopped\n" << "warn\n";
    QTest::newRow("exit 3") << "three.bat" << QByteArray("echo partial\nexit 3\n") << QStringList() << -1 << false
                            << "" << 3 << "partial\n" << "";
    QTest::newRow("time-out kills") << "slow.bat" << QByteArray("echo early\nsleep 5\n") << QStringList() << 300
                                    << false << "进程执行超时（超过 300 毫秒）" << -1 << "" << "";
    QTest::newRow("crash") << "crash.bat" << QByteArray("echo before\nkill -SEGV $$\n") << QStringList() << -1
                           << false << "进程异常退出（崩溃）" << 0 << "before\n" << "";
    QTest::newRow("arguments after the file")
        << "args.bat" << QByteArray("echo \"$1|$2\"\n") << QStringList{"two words", "二"} << -1 << true << "" << 0
        << "two words|二\n" << "";
    QTest::newRow("output in local code page")
        << "chinese.bat" << "printf '" + octalEscaped(kChinese.toLocal8Bit()) + "\\n'\n" << QStringList() << -1
        << true << "" << 0 << kChinese + "\n" << "";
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

    const QString path = script.isEmpty() ? dir.filePath(fileName) : writeBatch(fileName, script);
    QVERIFY(!path.isEmpty());
    BatchRunner runner;
    QCOMPARE(runner.runBat(path, arguments, timeoutMs), result);
    QCOMPARE(runner.errorMessage(), errorMessage.contains("%1") ? errorMessage.arg(path) : errorMessage);
    if (!errorMessage.contains(QStringLiteral("崩溃")))
        QCOMPARE(runner.exitCode(), exitCode);
    QCOMPARE(runner.output(), output);
    QCOMPARE(runner.errorOutput(), errorOutput);
    QCOMPARE(runner.isSuccess(), result);
}

void BatchRunnerTest::runsInItsOwnFolder()
{
    // The batch file writes beside itself through a relative path; the test runs elsewhere.
    const QString path = writeBatch("program dir/stop server.bat", "echo marker > here.txt\npwd\n");
    QVERIFY(!path.isEmpty());
    QVERIFY(QDir::current().absolutePath() != QFileInfo(path).absolutePath());
    BatchRunner runner;
    QVERIFY(runner.runBat(path, {}, 30000));
    QCOMPARE(runner.output().trimmed(), QFileInfo(path).absolutePath());
    QVERIFY(QFileInfo::exists(dir.filePath("program dir/here.txt")));
}

void BatchRunnerTest::sameRunnerTwiceKeepsOnlyLastRun()
{
    const QString failing = writeBatch("first.bat", "echo first\necho oops >&2\nexit 2\n");
    BatchRunner runner;
    QVERIFY(!runner.runBat(failing, {}, 30000));
    QCOMPARE(runner.exitCode(), 2);

    QVERIFY(!runner.runBat(dir.filePath("gone.bat"), {}, 30000));
    QCOMPARE(runner.exitCode(), -1);
    QCOMPARE(runner.output(), QString());
    QCOMPARE(runner.errorOutput(), QString());
    QVERIFY(runner.errorMessage().startsWith("BAT 文件不存在: "));

    const QString quiet = writeBatch("second.bat", "exit 0\n");
    QVERIFY(runner.runBat(quiet, {}, 30000));
    QCOMPARE(runner.exitCode(), 0);
    QCOMPARE(runner.output(), QString());
    QCOMPARE(runner.errorOutput(), QString());
    QCOMPARE(runner.errorMessage(), QString());
    QVERIFY(runner.isSuccess());
}

QTEST_GUILESS_MAIN(BatchRunnerTest)
#include "tst_batchrunner.moc"
