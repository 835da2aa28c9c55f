// The page's side of the export without a window or a browser: a stand-in page records the events,
// the strip and the folder opened, while the real export job runs from a program directory with
// exam data, 7-Zip's library and stand-in stop.bat / restart.bat scripts.

#include "archivepacker.h"
#include "archivetool.h"
#include "exportoperation.h"
#include "programdir.h"
#include "sevenzipsearch.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

struct PageEvent {
    QString name;
    QString json;
    QStringList callsOnArrival; // what the batch files had noted when the event was sent
};

// Test double of the page and the window: records what the export shows, from whatever thread.
class RecordingPage : public ExportPage
{
public:
    void sendEvent(const QString& name, const QString& json) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back({name, json, calls()});
    }
    void showStrip(const ExportStrip& strip) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        strips.push_back(strip);
    }
    void openFolder(const QString& dir) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        openedFolders << dir;
    }

    std::vector<PageEvent> eventsNamed(const QString& name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<PageEvent> found;
        for (const PageEvent& event : events)
            if (event.name == name)
                found.push_back(event);
        return found;
    }

    std::mutex mutex;
    std::vector<PageEvent> events;
    std::vector<ExportStrip> strips;
    QStringList openedFolders;
};

struct Export {
    RecordingPage page;
    RunLog runLog = RunLog::start(appDir());
    ExportOperation operation{{appDir(), appDir()}, runLog, page};
};

QJsonObject parsed(const QString& json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

} // namespace

class ExportOperationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void exports_data();
    void exports();
    void leavesOutWhatIsNoExamData_data();
    void leavesOutWhatIsNoExamData();
    void restartsBeforePackingAndReportsProgress();
    void secondRequestDuringExportIsDropped();
    void resultIsValidJsonWhateverTheMessage_data();
    void resultIsValidJsonWhateverTheMessage();
    void serverNotBackIsNeverHidden_data();
    void serverNotBackIsNeverHidden();
    void stripText_data();
    void stripText();
};

void ExportOperationTest::initTestCase()
{
    QVERIFY(QFile::exists(inAppDir("7z.so")));
    // The program directory's own library, which the test takes away, not the system's.
    qputenv(SevenZipSearch::kEnvironmentVariable, inAppDir("7z.so").toUtf8());
    writeExamData();
}

void ExportOperationTest::init()
{
    QFile::remove(inAppDir("calls.txt"));
    for (const QString& name : archives())
        QFile::remove(inAppDir(name));
}

void ExportOperationTest::exports_data()
{
    QTest::addColumn<QByteArray>("stopScript");
    QTest::addColumn<QByteArray>("restartScript");
    QTest::addColumn<QString>("missing"); // a file or folder of the program directory taken away
    QTest::addColumn<int>("errcode");
    QTest::addColumn<QString>("msgPattern"); // a regular expression for the whole msg
    QTest::addColumn<QStringList>("expectedCalls");
    // The run-log lines the export writes, each a regular expression for the text after the time stamp.
    QTest::addColumn<QStringList>("logLines");

    const QStringList restarted{"stop", "restart-begin", "restart-end"};
    const QString stopBat = QRegularExpression::escape(inAppDir("stop.bat"));
    const QString restartBat = QRegularExpression::escape(inAppDir("restart.bat"));
    QTest::newRow("success") << kStopOk << kRestartOk << "" << 0 << "打包完成" << restarted << QStringList();
    // The archive is complete, so the page hears of success; the failed restart is in the run log.
    QTest::newRow("restart.bat missing after packing")
        << kStopOk << QByteArray() << "" << 0 << "打包完成" << QStringList{"stop"}
        << QStringList{"\\(重启服务失败:\\)BAT 文件不存在: " + restartBat};
    const QString stopMissing = "打包失败:BAT 文件不存在: " + stopBat;
    QTest::newRow("stop.bat missing") << QByteArray() << kRestartOk << "" << 1 << stopMissing << QStringList()
                                      << QStringList{stopMissing, "stop.bat 未能停止考试服务: BAT 文件不存在: " + stopBat};
    QTest::newRow("stop.bat exits 1") << QByteArray("echo stop >> calls.txt\nexit 1\n") << kRestartOk << "" << 1
                                      << "打包失败:" << QStringList{"stop"}
                                      << QStringList{"打包失败:", "stop.bat 未能停止考试服务: 退出码 1"};
    const QString libraryMissing = "打包失败:RURIROVOVE_SEVENZIP_LIBRARY 指定的 7-Zip 库 " +
                                   QRegularExpression::escape(inAppDir("7z.so")) + " 不可用: 不存在";
    QTest::newRow("library missing") << kStopOk << kRestartOk << "7z.so" << 1 << libraryMissing << QStringList()
                                     << QStringList{libraryMissing};
    const QString uploadsMissing =
        "打包失败:压缩失败: 找不到目录: " + QRegularExpression::escape(inAppDir("uploads")) + " /uploads";
    QTest::newRow("uploads missing") << kStopOk << kRestartOk << "uploads" << 1 << uploadsMissing << restarted
                                     << QStringList{uploadsMissing};
}

// One result event per export: success after restart.bat with the folder opened, a failure with
// its reason in the event and as one run-log line; the exam data never change.
void ExportOperationTest::exports()
{
    QFETCH(QByteArray, stopScript);
    QFETCH(QByteArray, restartScript);
    QFETCH(QString, missing);
    QFETCH(int, errcode);
    QFETCH(QString, msgPattern);
    QFETCH(QStringList, expectedCalls);
    QFETCH(QStringList, logLines);

    installScript("stop.bat", stopScript);
    installScript("restart.bat", restartScript);
    const QMap<QString, QByteArray> dataBefore = examData();
    if (!missing.isEmpty())
        QVERIFY(QDir(appDir()).rename(missing, missing + ".away"));
    const auto putBack = [missing] {
        if (!missing.isEmpty())
            QDir(appDir()).rename(missing + ".away", missing);
    };
    auto restore = qScopeGuard(putBack);

    Export run;
    const QByteArray logBefore = readFile(run.runLog.path());
    QCOMPARE(run.operation.exportData(), 0);
    QVERIFY(!run.operation.running());

    const std::vector<PageEvent> results = run.page.eventsNamed("exportDataCallBack");
    QCOMPARE(results.size(), size_t(1));
    const QJsonObject result = parsed(results.front().json);
    const QString msg = result.value("msg").toString();
    QCOMPARE(result.value("errcode").toInt(-1), errcode);
    QVERIFY2(QRegularExpression("^" + msgPattern + "$").match(msg).hasMatch(), qPrintable(msg));
    QCOMPARE(results.front().json, QString("{\"errcode\": %1, \"msg\":\"%2\"}").arg(errcode).arg(msg));
    QCOMPARE(calls(), expectedCalls);
    QVERIFY(!run.page.strips.back().visible);

    const QStringList newLines = newLogMessages(run.runLog.path(), logBefore);
    QCOMPARE(newLines.size(), logLines.size());
    const QString libraryLine = QString::fromUtf8(readFile(run.runLog.path()).mid(logBefore.size()));
    const bool libraryLoaded = missing != "7z.so" && errcode == 0;
    QVERIFY2(!libraryLoaded || QRegularExpression(QRegularExpression::escape(kLibraryLinePrefix + inAppDir("7z.so")) +
                                                 "（(7-Zip \\d+\\.\\d\\d|版本不明)）\r\n")
                                   .match(libraryLine)
                                   .hasMatch(),
             qPrintable(libraryLine));
    for (int i = 0; i < logLines.size(); ++i)
        QVERIFY2(QRegularExpression("^" + logLines[i] + "$").match(newLines[i]).hasMatch(), qPrintable(newLines[i]));
    if (errcode == 0) {
        // The page hears of success only after restart.bat has ended.
        QCOMPARE(results.front().callsOnArrival, expectedCalls);
        QCOMPARE(run.page.openedFolders, QStringList{appDir()});
        const QString archiveFault = finishedArchiveFault();
        QVERIFY2(archiveFault.isEmpty(), qPrintable(archiveFault));
    } else {
        QCOMPARE(run.page.openedFolders, QStringList());
        QCOMPARE(archives(), QStringList());
        QCOMPARE(newLines.front(), msg);
    }
    restore.dismiss();
    putBack();
    QVERIFY(examData() == dataBefore);
}

void ExportOperationTest::leavesOutWhatIsNoExamData_data()
{
    QTest::addColumn<QString>("kind"); // what is put into the exam data: link, fifo, socket, device or journals
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("linkTarget");
    QTest::addColumn<QStringList>("logLines");
    QTest::addColumn<QStringList>("extraEntries"); // archive entries besides the usual ones

    const QString outside = QDir::cleanPath(appDir() + "/../outside");
    QTest::newRow("link to an outside file")
        << "link" << "uploads/leak.txt" << outside + "/secret.txt"
        << QStringList{"导出时跳过符号链接: uploads/leak.txt -> " + outside + "/secret.txt"} << QStringList();
    QTest::newRow("link to a folder") << "link" << "uploads/考生/folder" << outside
                                      << QStringList{"导出时跳过符号链接: uploads/考生/folder -> " + outside}
                                      << QStringList();
    QTest::newRow("dangling link") << "link" << "uploads/dangling" << outside + "/nothing"
                                   << QStringList{"导出时跳过符号链接: uploads/dangling -> " + outside + "/nothing"}
                                   << QStringList();
    QTest::newRow("FIFO") << "fifo" << "uploads/photos/pipe" << ""
                          << QStringList{"导出时跳过特殊文件: uploads/photos/pipe"} << QStringList();
    QTest::newRow("socket") << "socket" << "logs/server.sock" << ""
                            << QStringList{"导出时跳过特殊文件: logs/server.sock"} << QStringList();
    // A device that never ends: read as a file, it would fill the archive until the disk is full.
    QTest::newRow("character device") << "device" << "uploads/zero" << ""
                                      << QStringList{"导出时跳过特殊文件: uploads/zero"} << QStringList();
    // A journal is packed beside its database only; one without it stays out.
    QTest::newRow("databases with their journals")
        << "journals" << "" << "" << QStringList() << QStringList{"a.db", "a.db-wal", "b.DB", "b.DB-journal"};
}

// Links are never followed out of the exam data, special files never block the export, and the
// databases' journals travel with them; the exam data stay as they were and nothing is left behind.
void ExportOperationTest::leavesOutWhatIsNoExamData()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, linkTarget);
    QFETCH(QStringList, logLines);
    QFETCH(QStringList, extraEntries);

    installScript("stop.bat", kStopOk);
    installScript("restart.bat", kRestartOk);
    writeFile(QDir::cleanPath(appDir() + "/../outside/secret.txt"), "not exam data");
    QStringList made{name};
    if (kind == "link") {
        QVERIFY(QFile::link(linkTarget, inAppDir(name)));
    } else if (kind == "fifo") {
        QCOMPARE(mkfifo(QFile::encodeName(inAppDir(name)).constData(), 0600), 0);
    } else if (kind == "socket") {
        QVERIFY(makeSocketFile(inAppDir(name)));
    } else if (kind == "device") {
        if (mknod(QFile::encodeName(inAppDir(name)).constData(), S_IFCHR | 0600, makedev(1, 5)) != 0)
            QSKIP("making a device file needs root");
    } else {
        made = QStringList{"a.db", "a.db-wal", "b.DB", "b.DB-journal", "c.db-journal"};
        for (const QString& file : made)
            writeFile(inAppDir(file), "sqlite " + file.toUtf8());
    }
    const auto cleanUp = qScopeGuard([made] {
        for (const QString& name : made)
            QFile::remove(inAppDir(name));
    });
    const QMap<QString, QByteArray> dataBefore = entriesWithoutFollowing(appDir());
    const QStringList namesBefore = programDirNames();

    Export run;
    const QString runLogPath = run.runLog.path();
    const QByteArray logBefore = readFile(runLogPath);
    run.operation.exportData();

    const std::vector<PageEvent> results = run.page.eventsNamed("exportDataCallBack");
    QCOMPARE(results.size(), size_t(1));
    QCOMPARE(results.front().json, QString("{\"errcode\": 0, \"msg\":\"打包完成\"}"));
    QCOMPARE(calls(), (QStringList{"stop", "restart-begin", "restart-end"}));
    QCOMPARE(newLogMessages(runLogPath, logBefore), logLines);

    QCOMPARE(archives().size(), 1);
    QStringList expected{"exam.db", "logs", "logs/server.log", "uploads", "uploads/empty", "uploads/photos",
                         "uploads/photos/p1.jpg", "uploads/考生", "uploads/考生/answer.txt"};
    expected += extraEntries;
    expected.sort();
    QCOMPARE(archiveEntries(inAppDir(archives().front())), expected);
    const QString extracted = QDir::cleanPath(appDir() + "/../extracted");
    QCOMPARE(run7z({"x", "-p" + kPassword, "-o" + extracted, inAppDir(archives().front())}).exitCode, 0);
    QVERIFY(!treeContents(extracted).values().contains("not exam data"));
    QDir(extracted).removeRecursively();

    QVERIFY2(withoutOwnFiles(entriesWithoutFollowing(appDir())) == withoutOwnFiles(dataBefore),
             "the exam data changed");
    // Nothing but the archive is new: no snapshot folder, no marker, no lock.
    QStringList namesAfter = programDirNames();
    namesAfter.removeAll(archives().front());
    QCOMPARE(namesAfter, namesBefore);
}

// The snapshot lets the server run again while the data are packed; the archive holds what packing in
// place would have packed, and the page sees the packing progress up to 100 before the result, the
// strip from its start to its end.
void ExportOperationTest::restartsBeforePackingAndReportsProgress()
{
    installScript("stop.bat", kStopOk);
    installScript("restart.bat", restartScriptNotingArchives());
    writeFile(inAppDir("uploads/recordings/r1.mp4"), noise(24 * 1024 * 1024, 12));
    const auto cleanUp = qScopeGuard([] { QDir(inAppDir("uploads/recordings")).removeRecursively(); });
    const QStringList namesBefore = programDirNames();

    Export run;
    run.operation.exportData();

    QCOMPARE(calls(), (QStringList{"stop", "restart-begin", "snapshot-present", "restart-end"}));
    QVERIFY(!run.page.events.empty());
    QCOMPARE(run.page.events.back().name, QString("exportDataCallBack"));
    QCOMPARE(parsed(run.page.events.back().json).value("errcode").toInt(-1), 0);
    QStringList progress;
    for (const PageEvent& event : run.page.eventsNamed("exportDataProgress"))
        progress << event.json;
    const QString progressError = progressFault(progress);
    QVERIFY2(progressError.isEmpty(), qPrintable(progressError));

    // The strip: shown fresh, the server back while packing, the whole size known, gone at the end.
    const std::vector<ExportStrip>& strips = run.page.strips;
    QVERIFY(strips.front().visible && strips.front().percent == 0 && !strips.front().serverBack);
    QVERIFY(!strips.back().visible);
    const ExportStrip& full = strips.at(strips.size() - 2);
    QVERIFY(full.visible && full.serverBack);
    QCOMPARE(full.percent, 100);
    QVERIFY(full.total >= 24 * 1024 * 1024);

    const QString fault = exportResultFault(namesBefore);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// A second click while an export runs: dropped without an event; a later one runs again.
void ExportOperationTest::secondRequestDuringExportIsDropped()
{
    installScript("stop.bat", "echo stop >> calls.txt\nsleep 1\n");
    installScript("restart.bat", kRestartOk);
    Export run;
    std::thread first([&run] { run.operation.exportData(); });
    QTRY_VERIFY_WITH_TIMEOUT(calls().contains("stop"), 60000);
    QVERIFY(run.operation.running());

    QCOMPARE(run.operation.exportData(), 0);

    first.join();
    QCOMPARE(run.page.eventsNamed("exportDataCallBack").size(), size_t(1));
    QCOMPARE(calls(), (QStringList{"stop", "restart-begin", "restart-end"}));
    QCOMPARE(archives().size(), 1);

    // The flag was released: a later request runs again.
    run.operation.exportData();
    QCOMPARE(run.page.eventsNamed("exportDataCallBack").size(), size_t(2));
    QCOMPARE(archives().size(), 2);
}

void ExportOperationTest::resultIsValidJsonWhateverTheMessage_data()
{
    QTest::addColumn<unsigned>("errcode");
    QTest::addColumn<QString>("msg");
    QTest::newRow("success") << 0u << QStringLiteral("打包完成");
    QTest::newRow("quote and backslash in a path")
        << 1u << QStringLiteral("打包失败:C:\\考试 \"数据\"\\stop.bat");
    QTest::newRow("control characters") << 1u << QStringLiteral("打包失败:a\nb\tc\x01\x1f\b\f\r end");
    QTest::newRow("empty") << 1u << QString();
}

void ExportOperationTest::resultIsValidJsonWhateverTheMessage()
{
    QFETCH(unsigned, errcode);
    QFETCH(QString, msg);

    const QString json = exportResultJson(errcode, msg);

    QVERIFY(json.startsWith(QStringLiteral("{\"errcode\": %1, \"msg\":\"").arg(errcode)));
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(json.toUtf8(), &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(json));
    QCOMPARE(object.value("errcode").toInt(-1), int(errcode));
    QCOMPARE(object.value("msg").toString(), msg);
}

void ExportOperationTest::serverNotBackIsNeverHidden_data()
{
    QTest::addColumn<QByteArray>("restartScript");
    QTest::addColumn<bool>("serverAnswers");
    QTest::addColumn<int>("timesAsked");
    QTest::addColumn<QStringList>("logLines");

    QTest::newRow("server answers") << kRestartOk << true << 1 << QStringList();
    QTest::newRow("server does not answer")
        << kRestartOk << false << 1 << QStringList{"(重启服务失败:)考试服务没有应答"};
    QTest::newRow("restart.bat exits 3")
        << QByteArray("echo restart-begin >> calls.txt\necho 服务无法启动\nexit 3\n") << true << 0
        << QStringList{"(重启服务失败:)退出码 3，最后输出: 服务无法启动"};
}

// The archive is complete, so the page hears of success either way; the strip, the run log and the
// marker left for the next start say whether the exam server came back after restart.bat.
void ExportOperationTest::serverNotBackIsNeverHidden()
{
    QFETCH(QByteArray, restartScript);
    QFETCH(bool, serverAnswers);
    QFETCH(int, timesAsked);
    QFETCH(QStringList, logLines);
    installScript("stop.bat", kStopOk);
    installScript("restart.bat", restartScript);
    const auto removeMarker = qScopeGuard([] { QFile::remove(inAppDir("export.unfinished")); });

    RecordingPage page;
    const RunLog runLog = RunLog::start(appDir());
    const QByteArray logBefore = readFile(runLog.path());
    std::atomic<int> asked{0};
    ExportOperation operation({appDir(), appDir()}, runLog, page, [&] {
        ++asked;
        return serverAnswers;
    });
    operation.exportData();

    const std::vector<PageEvent> results = page.eventsNamed("exportDataCallBack");
    QCOMPARE(results.size(), size_t(1));
    QCOMPARE(results.front().json, QString("{\"errcode\": 0, \"msg\":\"打包完成\"}"));
    QCOMPARE(archives().size(), 1);
    QCOMPARE(asked.load(), timesAsked);
    QCOMPARE(newLogMessages(runLog.path(), logBefore), logLines);
    const bool back = logLines.isEmpty();
    QCOMPARE(readFile(inAppDir("export.unfinished")), back ? QByteArray() : QByteArray("restart-failed"));

    // The last strip shown before it goes says how the server is, and never both.
    QVERIFY(!page.strips.back().visible);
    const ExportStrip& last = page.strips.at(page.strips.size() - 2);
    QVERIFY(last.visible);
    QCOMPARE(last.serverBack, back);
    QCOMPARE(last.serverNotBack, !back);
    QCOMPARE(last.text().contains("服务器已恢复"), back);
    QCOMPARE(last.text().contains("服务器未恢复"), !back);
}

void ExportOperationTest::stripText_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<quint64>("done");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<bool>("serverBack");
    QTest::addColumn<bool>("serverNotBack");
    QTest::addColumn<QString>("text");
    QTest::newRow("start") << 0 << quint64(0) << quint64(0) << false << false << "正在导出数据 0%";
    QTest::newRow("packing") << 42 << quint64(42 * 1048576) << quint64(100 * 1048576) << false << false
                             << "正在导出数据 42%    42.0 MB / 100.0 MB";
    QTest::newRow("server back") << 100 << quint64(1572864) << quint64(1572864) << true << false
                                 << "正在导出数据 100%    1.5 MB / 1.5 MB    服务器已恢复";
    QTest::newRow("server not back") << 7 << quint64(1048576) << quint64(15 * 1048576) << false << true
                                     << "正在导出数据 7%    1.0 MB / 15.0 MB    服务器未恢复，请检查考试服务";
}

void ExportOperationTest::stripText()
{
    QFETCH(int, percent);
    QFETCH(quint64, done);
    QFETCH(quint64, total);
    QFETCH(bool, serverBack);
    QFETCH(bool, serverNotBack);
    QFETCH(QString, text);
    QCOMPARE((ExportStrip{true, percent, done, total, serverBack, serverNotBack}.text()), text);
}

QTEST_GUILESS_MAIN(ExportOperationTest)
#include "tst_exportoperation.moc"
