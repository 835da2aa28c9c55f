// The export operation driven by a page in the real browser, from a program directory that
// holds exam data, 7-Zip's library and stand-in stop.bat / restart.bat scripts.

#include "archivepacker.h"
#include "archivetool.h"
#include "browsertest.h"
#include "cefviewwidget.h"
#include "exportprogressstrip.h"
#include "mainwindow.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <chrono>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

const QString kPassword = QStringLiteral("lumo");
const QByteArray kStopOk = "echo stop >> calls.txt\n";
const QByteArray kRestartOk = "echo restart-begin >> calls.txt\nsleep 0.5\necho restart-end >> calls.txt\n";

QString appDir()
{
    return QCoreApplication::applicationDirPath();
}

QString inAppDir(const QString& name)
{
    return appDir() + QLatin1Char('/') + name;
}

// The batch files of the stand-in server; an empty script means no file.
void installScript(const QString& name, const QByteArray& script)
{
    QFile::remove(inAppDir(name));
    if (!script.isEmpty())
        writeFile(inAppDir(name), script);
}

QStringList calls()
{
    return QString::fromUtf8(readFile(inAppDir("calls.txt"))).split('\n', Qt::SkipEmptyParts);
}

QStringList archives()
{
    return QDir(appDir()).entryList({"backup.*"}, QDir::Files);
}

// The exam data an export packs; it must never change.
QMap<QString, QByteArray> examData()
{
    QMap<QString, QByteArray> data;
    for (const QString& folder : {QStringLiteral("uploads"), QStringLiteral("logs")}) {
        const QMap<QString, QByteArray> tree = treeContents(inAppDir(folder));
        for (auto it = tree.begin(); it != tree.end(); ++it)
            data.insert(folder + '/' + it.key(), it.value());
    }
    for (const QString& name : QDir(appDir()).entryList({"*.db", "*.DB"}, QDir::Files))
        data.insert(name, readFile(inAppDir(name)));
    return data;
}

// The run-log messages written after `before`, without their time stamps and line ends.
QStringList newLogMessages(const QString& runLogPath, const QByteArray& before)
{
    QStringList messages;
    for (const QByteArray& line : readFile(runLogPath).mid(before.size()).split('\n'))
        if (!line.trimmed().isEmpty())
            messages << QString::fromUtf8(line.mid(24)).trimmed();
    return messages;
}

// The program directory's own entries, without what the test and the browser write there.
QStringList programDirNames()
{
    QStringList names = QDir(appDir()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const char* own : {"calls.txt", "runlog", "uCache"})
        names.removeAll(own);
    return names;
}

// The program directory's entries without what the test, the run log, the browser and exports write.
QMap<QString, QByteArray> withoutOwnFiles(QMap<QString, QByteArray> entries)
{
    for (const QString& key : entries.keys()) {
        const QString top = key.section('/', 0, 0);
        if (top == "calls.txt" || top == "runlog" || top == "uCache" || top.startsWith("backup."))
            entries.remove(key);
    }
    return entries;
}

struct PageResult {
    QString kind;
    int errcode = -1;
    QString msg;
    QString payload;
    QStringList callsOnArrival;
};

// A main window without its start-up sequence, whose page can report the events it received.
class ExportWindow : public MainWindow
{
public:
    ExportWindow()
    {
        findChild<QTimer*>()->stop();
        methodHandlers.emplace("exportResult", static_cast<int (MainWindow::*)()>(&ExportWindow::noop));
        methodHandlers.emplace("exportProgress", static_cast<int (MainWindow::*)()>(&ExportWindow::noop));
        connect(cefView, &QCefView::invokeMethod, this,
                [this](int, qint64, const QString& method, const QVariantList& arguments) {
                    if (method == "exportResult")
                        results.push_back({arguments.value(0).toString(), arguments.value(1).toInt(),
                                           arguments.value(2).toString(), arguments.value(3).toString(), calls()});
                    else if (method == "exportProgress")
                        progress.push_back({arguments.value(0).toString(), results.size()});
                });
    }

    void open(const QString& scenario)
    {
        show();
        cefView->navigateToUrl(openAsLoadingPage("export.html") + "?" + scenario);
    }

    // Waits until every handler task started so far has ended.
    bool tasksFinished()
    {
        for (auto& call : pendingCalls)
            if (call.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
                return false;
        return true;
    }

    std::vector<PageResult> results;
    // Each progress payload with the number of results the page had received before it.
    std::vector<std::pair<QString, size_t>> progress;

private:
    int noop() { return 0; }
};

} // namespace

class ExportTest : public QObject
{
    Q_OBJECT

public slots:
    void recordOpenedUrl(const QUrl& url) { openedUrls << url; }

private slots:
    void initTestCase();
    void init();
    void exports_data();
    void exports();
    void leavesOutWhatIsNoExamData_data();
    void leavesOutWhatIsNoExamData();
    void restartsBeforePackingAndReportsProgress();
    void secondCallDuringExportHasNoEffect();
    void closingWindowWaitsForExportAndRestart();
    void messageWithQuoteAndBackslashStaysValidJson();

private:
    QList<QUrl> openedUrls;
};

void ExportTest::initTestCase()
{
    QVERIFY(QFile::exists(inAppDir("7z.so")));
    writeFile(inAppDir("uploads/考生/answer.txt"), "答案 A\n");
    writeFile(inAppDir("uploads/photos/p1.jpg"), QByteArray(200000, '\x5A'));
    QVERIFY(QDir().mkpath(inAppDir("uploads/empty")));
    writeFile(inAppDir("logs/server.log"), "started\n");
    writeFile(inAppDir("exam.db"), "sqlite exam");
    writeFile(inAppDir("cache.db.bak"), "not exported");
    QDesktopServices::setUrlHandler("file", this, "recordOpenedUrl");
}

void ExportTest::init()
{
    openedUrls.clear();
    QFile::remove(inAppDir("calls.txt"));
    for (const QString& name : archives())
        QFile::remove(inAppDir(name));
}

void ExportTest::exports_data()
{
    QTest::addColumn<QByteArray>("stopScript");
    QTest::addColumn<QByteArray>("restartScript");
    QTest::addColumn<QString>("missing"); // a file or folder of the program directory taken away
    QTest::addColumn<int>("errcode");
    QTest::addColumn<QString>("msgPattern"); // a regular expression for the whole msg
    QTest::addColumn<QStringList>("expectedCalls");
    QTest::addColumn<QString>("causeLine"); // the run-log line after the result's, when there is one

    const QStringList restarted{"stop", "restart-begin", "restart-end"};
    QTest::newRow("success") << kStopOk << kRestartOk << "" << 0 << "打包完成" << restarted << "";
    QTest::newRow("restart.bat missing after packing")
        << kStopOk << QByteArray() << "" << 0 << "打包完成" << QStringList{"stop"}
        << "(重启服务失败:)BAT 文件不存在: " + inAppDir("restart.bat");
    QTest::newRow("stop.bat missing") << QByteArray() << kRestartOk << "" << 1
                                      << "打包失败:BAT 文件不存在: " + QRegularExpression::escape(inAppDir("stop.bat"))
                                      << QStringList()
                                      << "stop.bat 未能停止考试服务: BAT 文件不存在: " + inAppDir("stop.bat");
    QTest::newRow("stop.bat exits 1") << QByteArray("echo stop >> calls.txt\nexit 1\n") << kRestartOk << "" << 1
                                      << "打包失败:" << QStringList{"stop"} << "stop.bat 未能停止考试服务: 退出码 1";
    QTest::newRow("library missing") << kStopOk << kRestartOk << "7z.so" << 1
                                     << "打包失败:无法加载 7-Zip 库 " + QRegularExpression::escape(inAppDir("7z.so"))
                                            + ": .+"
                                     << restarted << "";
    QTest::newRow("uploads missing") << kStopOk << kRestartOk << "uploads" << 1
                                     << "打包失败:压缩失败: 找不到目录: "
                                            + QRegularExpression::escape(inAppDir("uploads")) + " /uploads"
                                     << restarted << "";
}

void ExportTest::exports()
{
    QFETCH(QByteArray, stopScript);
    QFETCH(QByteArray, restartScript);
    QFETCH(QString, missing);
    QFETCH(int, errcode);
    QFETCH(QString, msgPattern);
    QFETCH(QStringList, expectedCalls);
    QFETCH(QString, causeLine);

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

    ExportWindow window;
    const QByteArray logBefore = readFile(window.runLogPath);
    window.open("export");
    QTRY_COMPARE_WITH_TIMEOUT(window.results.size(), size_t(1), 120000);
    QVERIFY(window.tasksFinished());
    QTest::qWait(300); // a second event or a folder opening would arrive meanwhile

    QCOMPARE(window.results.size(), size_t(1));
    const PageResult& result = window.results.front();
    QCOMPARE(result.kind, QString("json"));
    QCOMPARE(result.errcode, errcode);
    QVERIFY2(QRegularExpression("^" + msgPattern + "$").match(result.msg).hasMatch(), qPrintable(result.msg));
    QCOMPARE(result.payload, QString("{\"errcode\": %1, \"msg\":\"%2\"}").arg(errcode).arg(result.msg));
    QCOMPARE(calls(), expectedCalls);

    const QByteArray newLog = readFile(window.runLogPath).mid(logBefore.size());
    if (errcode == 0) {
        // The page hears of success only after restart.bat has ended.
        QCOMPARE(result.callsOnArrival, expectedCalls);
        QCOMPARE(openedUrls, QList<QUrl>{QUrl::fromLocalFile(appDir())});
        QCOMPARE(newLog.count("\r\n"), causeLine.isEmpty() ? 0 : 1);
        if (!causeLine.isEmpty())
            QVERIFY2(newLog.endsWith(" " + causeLine.toUtf8() + "\r\n"), newLog.constData());
        // A restart that failed is left for the next start to try again.
        QCOMPARE(QFile::exists(inAppDir("export.unfinished")), !causeLine.isEmpty());
        QFile::remove(inAppDir("export.unfinished"));
        QCOMPARE(archives().size(), 1);
        const QString archive = inAppDir(archives().front());
        QVERIFY2(QRegularExpression("^backup\\.\\d{4}(-\\d\\d){5}-\\d{3}$").match(archives().front()).hasMatch(),
                 qPrintable(archive));
        const ToolResult test = run7z({"t", "-p" + kPassword, archive});
        QVERIFY2(test.exitCode == 0, qPrintable(test.output));
        QCOMPARE(archiveEntries(archive).filter(QRegularExpression("\\.(db|DB|bak)$")), QStringList{"exam.db"});
    } else {
        QCOMPARE(openedUrls, QList<QUrl>());
        QCOMPARE(archives(), QStringList());
        QCOMPARE(newLog.count("\r\n"), causeLine.isEmpty() ? 1 : 2);
        QVERIFY2(newLog.contains(" " + result.msg.toUtf8() + "\r\n"), newLog.constData());
        if (!causeLine.isEmpty())
            QVERIFY2(newLog.endsWith(" " + causeLine.toUtf8() + "\r\n"), newLog.constData());
    }
    restore.dismiss();
    putBack();
    QVERIFY(examData() == dataBefore);
}

void ExportTest::leavesOutWhatIsNoExamData_data()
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
void ExportTest::leavesOutWhatIsNoExamData()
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

    ExportWindow window;
    const QByteArray logBefore = readFile(window.runLogPath);
    window.open("export");
    QTRY_COMPARE_WITH_TIMEOUT(window.results.size(), size_t(1), 120000);
    QVERIFY(window.tasksFinished());

    const PageResult& result = window.results.front();
    QCOMPARE(result.payload, QString("{\"errcode\": 0, \"msg\":\"打包完成\"}"));
    QCOMPARE(calls(), (QStringList{"stop", "restart-begin", "restart-end"}));
    QCOMPARE(newLogMessages(window.runLogPath, logBefore), logLines);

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
// place would have packed, and the page sees the packing progress up to 100 before the result.
void ExportTest::restartsBeforePackingAndReportsProgress()
{
    installScript("stop.bat", kStopOk);
    installScript("restart.bat", restartScriptNotingArchives());
    writeFile(inAppDir("uploads/recordings/r1.mp4"), noise(24 * 1024 * 1024, 12));
    const auto cleanUp = qScopeGuard([] { QDir(inAppDir("uploads/recordings")).removeRecursively(); });
    const QStringList namesBefore = programDirNames();

    ExportWindow window;
    window.open("export");
    // While packing, the strip lies over the page's bottom edge without taking its clicks or the focus.
    QTRY_VERIFY_WITH_TIMEOUT(window.findChild<ExportProgressStrip*>()
                                 && window.findChild<ExportProgressStrip*>()->isVisible(),
                             60000);
    auto* strip = window.findChild<ExportProgressStrip*>();
    QCOMPARE(strip->geometry().bottom(), window.cefView->rect().bottom());
    QCOMPARE(strip->width(), window.cefView->width());
    QVERIFY(QApplication::widgetAt(strip->mapToGlobal(strip->rect().center())) != strip);
    QVERIFY(QApplication::focusWidget() != strip);
    QTRY_COMPARE_WITH_TIMEOUT(window.results.size(), size_t(1), 120000);
    QVERIFY(window.tasksFinished());
    QCOMPARE(window.results.front().errcode, 0);
    QCOMPARE(calls(), (QStringList{"stop", "restart-begin", "snapshot-present", "restart-end"}));
    QTRY_VERIFY(!strip->isVisible());

    QVERIFY2(window.progress.size() >= 2, "too few progress events");
    int last = -1;
    for (const auto& [payload, resultsBefore] : window.progress) {
        QCOMPARE(resultsBefore, size_t(0));
        const QRegularExpressionMatch match = QRegularExpression("^\\{\"percent\": (\\d+)\\}$").match(payload);
        QVERIFY2(match.hasMatch(), qPrintable(payload));
        const int percent = match.captured(1).toInt();
        QVERIFY2(percent > last && percent <= 100, qPrintable(payload));
        last = percent;
    }
    QCOMPARE(last, 100);

    QCOMPARE(archives().size(), 1);
    const QString archive = inAppDir(archives().front());
    {
        ArchivePacker packer(appDir());
        QVERIFY2(packer.pack(inAppDir("in-place.7z"), kPassword), qPrintable(packer.lastError()));
    }
    const QMap<QString, QString> packedFromSnapshot = archiveDetails(archive);
    QVERIFY(packedFromSnapshot.contains("uploads/recordings/r1.mp4"));
    QCOMPARE(packedFromSnapshot, archiveDetails(inAppDir("in-place.7z")));
    QVERIFY(QFile::remove(inAppDir("in-place.7z")));
    QCOMPARE(run7z({"t", "-p" + kPassword, archive}).exitCode, 0);

    QStringList namesAfter = programDirNames();
    namesAfter.removeAll(archives().front());
    QCOMPARE(namesAfter, namesBefore);
}

void ExportTest::secondCallDuringExportHasNoEffect()
{
    installScript("stop.bat", "echo stop >> calls.txt\nsleep 1\n");
    installScript("restart.bat", kRestartOk);
    ExportWindow window;
    window.open("twice");
    QTRY_COMPARE_WITH_TIMEOUT(window.results.size(), size_t(1), 120000);
    QVERIFY(window.tasksFinished());
    QTest::qWait(500);
    QCOMPARE(window.results.size(), size_t(1));
    QCOMPARE(window.results.front().errcode, 0);
    QCOMPARE(calls(), (QStringList{"stop", "restart-begin", "restart-end"}));
    QCOMPARE(archives().size(), 1);

    // The flag was released: a later request runs again.
    window.open("export");
    QTRY_COMPARE_WITH_TIMEOUT(window.results.size(), size_t(2), 120000);
    QVERIFY(window.tasksFinished());
}

void ExportTest::closingWindowWaitsForExportAndRestart()
{
    installScript("stop.bat", "echo stop >> calls.txt\nsleep 1\n");
    installScript("restart.bat", kRestartOk);
    auto* window = new ExportWindow;
    window->open("export");
    QTRY_VERIFY_WITH_TIMEOUT(calls().contains("stop"), 60000);
    // What follows an accepted close: the event loop ends and the window is destroyed.
    window->hide();
    delete window;
    QCOMPARE(calls(), (QStringList{"stop", "restart-begin", "restart-end"}));
    QCOMPARE(archives().size(), 1);
}

void ExportTest::messageWithQuoteAndBackslashStaysValidJson()
{
    const QString message = QStringLiteral("打包失败:C:\\考试 \"数据\"\\stop.bat\n\t\x01 end");
    ExportWindow window;
    // The page's "listening" arrives once its listener is connected to the bridge; an event sent
    // before (while the page still loads) would reach no listener.
    QSignalSpy calls(window.cefView, &QCefView::invokeMethod);
    window.open("listen");
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(calls.begin(), calls.end(),
                                         [](const QList<QVariant>& call) { return call.at(2) == "listening"; }),
                             60000);
    window.sendExportResult(1, message);
    QTRY_COMPARE_WITH_TIMEOUT(window.results.size(), size_t(1), 60000);
    QCOMPARE(window.results.front().kind, QString("json"));
    QCOMPARE(window.results.front().errcode, 1);
    QCOMPARE(window.results.front().msg, message);
}

BROWSER_TEST_MAIN(ExportTest)
#include "tst_export.moc"
