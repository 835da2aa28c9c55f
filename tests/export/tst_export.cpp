// The export driven by a page in the real browser, from a program directory that holds exam data,
// 7-Zip's library and stand-in stop.bat / restart.bat scripts: the wiring from the page's call to its
// events, the strip, the readiness request and the folder opened, and closing the window during an
// export. What the export decides is tested at its own objects: the page's side in
// tst_exportoperation, the job and its batch faults in tst_exportjob and tst_exportbatchfaults.

#include "archivepacker.h"
#include "archivetool.h"
#include "browsertest.h"
#include "corvidprocess.h"
#include "cefviewwidget.h"
#include "exportoperation.h"
#include "exportprogressstrip.h"
#include "mainwindow.h"
#include "pagebridge.h"
#include "programdir.h"
#include "startupsequence.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace {

// Short enough for a hung batch file to end the test quickly, long enough for a stand-in that works.
constexpr int kBatchLimitMs = 3000;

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
        startupSequence->cancel();
        pageBridge->methodHandlers.emplace("exportResult", [this] { return noop(); });
        pageBridge->methodHandlers.emplace("exportProgress", [this] { return noop(); });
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
        for (auto& call : pageBridge->pendingCalls)
            if (call.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
                return false;
        return true;
    }

    // The strip's states as the export hands them to the window, from the export's thread.
    QStringList stripTexts()
    {
        std::lock_guard<std::mutex> lock(stripMutex);
        return shownStripTexts;
    }

    std::vector<PageResult> results;
    // Each progress payload with the number of results the page had received before it.
    std::vector<std::pair<QString, size_t>> progress;

protected:
    void showStrip(const ExportStrip& strip) override
    {
        {
            std::lock_guard<std::mutex> lock(stripMutex);
            if (strip.visible)
                shownStripTexts << strip.text();
        }
        MainWindow::showStrip(strip);
    }

private:
    int noop() { return 0; }

    std::mutex stripMutex;
    QStringList shownStripTexts;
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
    void exports();
    void restartsBeforePackingAndReportsProgress();
    void closingWindowWaitsForExportAndRestart();
    void closeDuringExportWaitsForTheResult();
    void messageWithQuoteAndBackslashStaysValidJson();

private:
    QList<QUrl> openedUrls;
};

void ExportTest::initTestCase()
{
    qputenv("RURIROVOVE_BATCH_TIME_LIMIT_MS", QByteArray::number(kBatchLimitMs));
    QVERIFY(QFile::exists(inAppDir("7z.so")));
    writeExamData();
    QDesktopServices::setUrlHandler("file", this, "recordOpenedUrl");
}

void ExportTest::init()
{
    openedUrls.clear();
    QFile::remove(inAppDir("calls.txt"));
    for (const QString& name : archives())
        QFile::remove(inAppDir(name));
}

// The page's export call, end to end: the page hears of success only after restart.bat has ended,
// the strip says the server is back, the folder opens, and the archive holds the exam data.
void ExportTest::exports()
{
    // The exam server the export asks after restart.bat.
    CorvidProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    installScript("stop.bat", kStopOk);
    installScript("restart.bat", kRestartOk);
    const QMap<QString, QByteArray> dataBefore = examData();
    const QStringList restarted{"stop", "restart-begin", "restart-end"};

    ExportWindow window;
    const QByteArray logBefore = readFile(window.runLog.path());
    window.open("export");
    QTRY_COMPARE_WITH_TIMEOUT(window.results.size(), size_t(1), 120000);
    QVERIFY(window.tasksFinished());
    QTest::qWait(300); // a second event or a folder opening would arrive meanwhile

    QCOMPARE(window.results.size(), size_t(1));
    const PageResult& result = window.results.front();
    QCOMPARE(result.kind, QString("json"));
    QCOMPARE(result.errcode, 0);
    QCOMPARE(result.msg, QString("打包完成"));
    QCOMPARE(result.payload, QString("{\"errcode\": 0, \"msg\":\"打包完成\"}"));
    QCOMPARE(calls(), restarted);
    QCOMPARE(newLogMessages(window.runLog.path(), logBefore), QStringList());
    QCOMPARE(result.callsOnArrival, restarted);
    QVERIFY2(window.stripTexts().back().endsWith("服务器已恢复"), qPrintable(window.stripTexts().back()));
    QCOMPARE(openedUrls, QList<QUrl>{QUrl::fromLocalFile(appDir())});
    const QString archiveFault = finishedArchiveFault();
    QVERIFY2(archiveFault.isEmpty(), qPrintable(archiveFault));
    QVERIFY(examData() == dataBefore);
}

// The snapshot lets the server run again while the data are packed; the archive holds what packing in
// place would have packed, and the page sees the packing progress up to 100 before the result.
void ExportTest::restartsBeforePackingAndReportsProgress()
{
    CorvidProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorText()));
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

    QStringList progress;
    for (const auto& [payload, resultsBefore] : window.progress) {
        QCOMPARE(resultsBefore, size_t(0));
        progress << payload;
    }
    const QString progressError = progressFault(progress);
    QVERIFY2(progressError.isEmpty(), qPrintable(progressError));

    const QString fault = exportResultFault(namesBefore);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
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

// The user closes the window while the exam server is stopped: the window stays and says why, and
// closes once the export has brought the server back.
void ExportTest::closeDuringExportWaitsForTheResult()
{
    installScript("stop.bat", "echo stop >> calls.txt\nsleep 1\n");
    installScript("restart.bat", kRestartOk);
    ExportWindow window;
    window.open("export");
    QTRY_VERIFY_WITH_TIMEOUT(calls().contains("stop"), 60000);

    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    auto* notice = window.findChild<QMessageBox*>();
    QVERIFY(notice && notice->isVisible());
    QCOMPARE(notice->text(), QStringLiteral("正在导出数据，导出完成后窗口将自动关闭。"));
    QVERIFY(!window.close()); // a second click changes nothing
    QCOMPARE(window.findChildren<QMessageBox*>().size(), 1);

    // Then the close goes on as any close: no exam server answers here, so the guard asks.
    QString question;
    answerNextModal<QMessageBox>([&question](QMessageBox* box) {
        question = box->text();
        box->button(QMessageBox::Yes)->click();
    });
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 120000);
    QCOMPARE(calls(), (QStringList{"stop", "restart-begin", "restart-end"}));
    QCOMPARE(archives().size(), 1);
    QCOMPARE(question, QStringLiteral("获取评分数据出错了，请手动确认评分情况!"));
    QTRY_VERIFY(window.findChildren<QMessageBox*>().isEmpty());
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
    window.exportOperation->sendResult(1, message);
    QTRY_COMPARE_WITH_TIMEOUT(window.results.size(), size_t(1), 60000);
    QCOMPARE(window.results.front().kind, QString("json"));
    QCOMPARE(window.results.front().errcode, 1);
    QCOMPARE(window.results.front().msg, message);
}

BROWSER_TEST_MAIN(ExportTest)
#include "tst_export.moc"
