// The export job with stop.bat and restart.bat that fail, hang or are missing, under a short time
// limit: what the page hears, what the run log says, what the marker keeps, that nothing is left
// running, that the exam data are untouched, and that the next start and the next export work.

#include "archivetool.h"
#include "exportjob.h"
#include "exportmarker.h"
#include "exportrecovery.h"
#include "programdir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kLibrary = QStringLiteral(SEVEN_ZIP_LIBRARY);
constexpr int kTimeLimitMs = 1500;
const QByteArray kStop = "echo stop >> calls.txt\n";
const QByteArray kRestart = "echo restart >> calls.txt\n";
// Hangs with a child, both noting their pids, so that the test can tell whether anything is left.
const QByteArray kHang = "sleep 1000 &\necho $! >> hung-pids.txt\necho $$ >> hung-pids.txt\necho 正在等待服务\nwait\n";
} // namespace

class ExportBatchFaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void batchFault_data();
    void batchFault();

private:
    QString path(const QString& name) const { return programDir + QLatin1Char('/') + name; }
    QByteArray examDigest() const;

    std::unique_ptr<QTemporaryDir> base;
    QString programDir;
};

void ExportBatchFaultsTest::initTestCase()
{
    qputenv("RURIROVOVE_BATCH_TIME_LIMIT_MS", QByteArray::number(kTimeLimitMs));
}

void ExportBatchFaultsTest::init()
{
    base = std::make_unique<QTemporaryDir>();
    QVERIFY(base->isValid());
    programDir = base->filePath("考试 程序");
    QVERIFY(QDir().mkpath(path("runlog")));
    QVERIFY(QFile::copy(kLibrary, path("7z.so")));
    writeFile(path("uploads/考生/answer.txt"), "答案 B\n");
    writeFile(path("uploads/recordings/r1.mp4"), noise(256 * 1024, 7));
    writeFile(path("logs/corvid.log"), "GET /proxy/connect\n");
    writeFile(path("exam.db"), "sqlite exam");
}

// The exam data by path and bytes, hashed: any change to them shows.
QByteArray ExportBatchFaultsTest::examDigest() const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& folder : {QStringLiteral("uploads"), QStringLiteral("logs")}) {
        const QMap<QString, QByteArray> files = treeContents(path(folder));
        for (auto it = files.begin(); it != files.end(); ++it)
            hash.addData(folder.toUtf8() + '/' + it.key().toUtf8() + '\0' + QCryptographicHash::hash(it.value(), QCryptographicHash::Sha256));
    }
    hash.addData(readFile(path("exam.db")));
    return hash.result().toHex();
}

void ExportBatchFaultsTest::batchFault_data()
{
    QTest::addColumn<QByteArray>("stopScript"); // empty: no stop.bat
    QTest::addColumn<QByteArray>("restartScript");
    QTest::addColumn<bool>("serverAnswers");
    QTest::addColumn<unsigned>("errcode");
    QTest::addColumn<QString>("msg"); // %1: the program directory
    QTest::addColumn<QStringList>("logLines"); // each a start of one run-log line, in order
    QTest::addColumn<QString>("notBack"); // what serverNotBack heard; empty: not called
    QTest::addColumn<bool>("markerKept");

    const QString timeOut = QStringLiteral("进程执行超时（超过 %1 毫秒）").arg(kTimeLimitMs);
    QTest::newRow("stop.bat exits 3")
        << QByteArray(kStop + "echo 服务拒绝停止\nexit 3\n") << kRestart << true << 1u << "打包失败:"
        << QStringList{"打包失败:", "stop.bat 未能停止考试服务: 退出码 3，最后输出: 服务拒绝停止"} << "" << false;
    QTest::newRow("stop.bat hangs")
        << QByteArray(kStop + kHang) << kRestart << true << 1u << "打包失败:" + timeOut
        << QStringList{"打包失败:" + timeOut, "stop.bat 未能停止考试服务: " + timeOut + "，最后输出: 正在等待服务"} << ""
        << false;
    QTest::newRow("stop.bat missing")
        << QByteArray() << kRestart << true << 1u << "打包失败:BAT 文件不存在: %1/stop.bat"
        << QStringList{"打包失败:BAT 文件不存在: ", "stop.bat 未能停止考试服务: BAT 文件不存在: "} << "" << false;
    QTest::newRow("restart.bat exits 3")
        << kStop << QByteArray(kRestart + "echo 服务无法启动 >&2\nexit 3\n") << true << 0u << "打包完成"
        << QStringList{"(重启服务失败:)退出码 3，最后输出: 服务无法启动"} << "退出码 3，最后输出: 服务无法启动" << true;
    QTest::newRow("restart.bat hangs")
        << kStop << QByteArray(kRestart + kHang) << true << 0u << "打包完成"
        << QStringList{"(重启服务失败:)" + timeOut + "，最后输出: 正在等待服务"} << timeOut + "，最后输出: 正在等待服务"
        << true;
    QTest::newRow("server silent after restart.bat")
        << kStop << kRestart << false << 0u << "打包完成" << QStringList{"(重启服务失败:)考试服务没有应答"}
        << "考试服务没有应答" << true;
}

void ExportBatchFaultsTest::batchFault()
{
    QFETCH(QByteArray, stopScript);
    QFETCH(QByteArray, restartScript);
    QFETCH(bool, serverAnswers);
    QFETCH(unsigned, errcode);
    QFETCH(QString, msg);
    QFETCH(QStringList, logLines);
    QFETCH(QString, notBack);
    QFETCH(bool, markerKept);

    if (!stopScript.isEmpty())
        writeFile(path("stop.bat"), stopScript);
    writeFile(path("restart.bat"), restartScript);
    const QByteArray digestBefore = examDigest();

    std::vector<std::pair<unsigned, QString>> results;
    QStringList notBackReasons;
    int backCount = 0;
    int answersAsked = 0;
    ExportJob::Listener listener;
    listener.finished = [&results](unsigned code, const QString& text) { results.emplace_back(code, text); };
    listener.serverBack = [&backCount] { ++backCount; };
    listener.serverNotBack = [&notBackReasons](const QString& reason) { notBackReasons << reason; };
    listener.serverAnswers = [&answersAsked, serverAnswers] {
        ++answersAsked;
        return serverAnswers;
    };
    const bool exported = ExportJob({programDir, programDir}, RunLog(path("runlog/runlog.txt")), listener).run();

    // The page: one result; a failed restart does not hide a complete archive.
    QCOMPARE(exported, errcode == 0);
    QCOMPARE(results, (std::vector<std::pair<unsigned, QString>>{{errcode, msg.contains("%1") ? msg.arg(programDir) : msg}}));
    QCOMPARE(finishedArchives(programDir).size(), errcode == 0 ? 1 : 0);
    if (errcode == 0)
        QCOMPARE(run7z({"t", "-p" + kPassword, path(finishedArchives(programDir).front())}).exitCode, 0);
    // restart.bat runs only after a stop that worked, and the server is asked once after a good one.
    QCOMPARE(calls(programDir).count("restart"), errcode == 0 ? 1 : 0);
    QCOMPARE(answersAsked, errcode == 0 && restartScript == kRestart ? 1 : 0);
    QCOMPARE(notBackReasons, notBack.isEmpty() ? QStringList() : QStringList{notBack});
    QCOMPARE(backCount, 0);

    // The run log: exactly the expected lines, each after its time stamp and a blank.
    const QStringList log = newLogMessages(path("runlog/runlog.txt"), QByteArray());
    QCOMPARE(log.size(), logLines.size());
    for (int i = 0; i < log.size(); ++i)
        QVERIFY2(log.at(i).startsWith(logLines.at(i)), qPrintable(log.at(i)));

    // The marker stays only when the server may still be down, for the next start to restart it.
    QCOMPARE(exportLeftovers(programDir), markerKept ? QStringList{"export.unfinished"} : QStringList());
    if (markerKept)
        QCOMPARE(readFile(path("export.unfinished")), QByteArray("restart-failed"));
    // Nothing of a hung script is left running.
    for (const QByteArray& pid : readFile(path("hung-pids.txt")).split('\n')) {
        if (!pid.isEmpty())
            QTRY_VERIFY2_WITH_TIMEOUT(!isRunning(pid.toLongLong()), pid.constData(), 5000);
    }
    QCOMPARE(examDigest(), digestBefore);

    // With batch files that work again: the next start restarts a server that was not back ...
    writeFile(path("stop.bat"), kStop);
    writeFile(path("restart.bat"), kRestart);
    const int restartsBefore = calls(programDir).count("restart");
    const ExportRecovery recovery = recoverCutShortExport({programDir, programDir}, RunLog(path("runlog/runlog.txt")), [] { return true; });
    QCOMPARE(recovery.restartRun, markerKept);
    QCOMPARE(recovery.serverBack, markerKept);
    QCOMPARE(recovery.found, markerKept ? ExportRecovery::Found::RestartPending : ExportRecovery::Found::Nothing);
    if (markerKept) {
        QCOMPARE(recovery.logLine, QString("上次导出后考试服务未能重启：现已重启考试服务"));
        QVERIFY(readFile(path("runlog/runlog.txt")).endsWith(recovery.logLine.toUtf8() + "\r\n"));
    }
    QCOMPARE(calls(programDir).count("restart"), restartsBefore + (markerKept ? 1 : 0));
    QCOMPARE(exportLeftovers(programDir), QStringList());

    // ... and the next export works.
    results.clear();
    listener.serverAnswers = [] { return true; };
    QVERIFY(ExportJob({programDir, programDir}, RunLog(path("runlog/runlog.txt")), listener).run());
    QCOMPARE(results, (std::vector<std::pair<unsigned, QString>>{{0u, "打包完成"}}));
    QCOMPARE(backCount, 1);
    QCOMPARE(finishedArchives(programDir).size(), errcode == 0 ? 2 : 1);
    QCOMPARE(exportLeftovers(programDir), QStringList());
    QCOMPARE(examDigest(), digestBefore);
}

QTEST_GUILESS_MAIN(ExportBatchFaultsTest)
#include "tst_exportbatchfaults.moc"
