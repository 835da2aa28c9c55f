/*
 * Tests MainWindow as the exam client: its setup, page bridge calls run on worker threads, which
 * documents and frames get the bridge, run-log lines for bad or dropped calls, memory and threads
 * after many calls, event order, the JavaScript result box and teardown while a handler runs.
 * ProbeWindow adds page-callable handlers to pageBridge->methodHandlers, the pages served by
 * FixtureServer call them, and each test watches those calls through a QSignalSpy on invokeMethod,
 * using callsOf to pick out one method. examServer on the fixed port 3127 is the origin the client
 * gives the bridge; otherServer on a free port plays a foreign origin. Each test builds its own
 * window.
 */
#include "browsertest.h"
#include "cefviewwidget.h"
#include "fixtureserver.h"
#include "mainwindow.h"
#include "pagebridge.h"
#include "startupsequence.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::atomic<bool> slowHandlerFinished{false};

// A main window with extra page-callable methods that let the test watch the handler tasks.
// "arrived" and "frameArrived" answer with the event "pong"; "exportData" only counts its calls.
class ProbeWindow : public MainWindow
{
public:
    ProbeWindow()
    {
        // Cancelled at once so only the calls these tests make reach the handlers.
        startupSequence->cancel(); // the start-up sequence is not under test here
        // add uses emplace, which leaves an existing handler of the same name in place; exportData
        // below uses operator[], which replaces the window's own handler with the counter.
        add("probe", &ProbeWindow::probe);
        add("afterProbe", &ProbeWindow::noop);
        add("done", &ProbeWindow::noop);
        add("listening", &ProbeWindow::broadcastEvents);
        add("slow", &ProbeWindow::slow);
        add("arrived", &ProbeWindow::pong);
        add("frameArrived", &ProbeWindow::pong);
        for (const char* name : {"heard", "frameHeard", "foreignFrameReport", "eventsReceived"})
            add(name, &ProbeWindow::noop);
        pageBridge->methodHandlers["exportData"] = [this] { return countExport(); };
    }

    void releaseProbe()
    {
        // The flag is set under the mutex so probe's wait cannot miss it between checking and
        // sleeping.
        std::lock_guard<std::mutex> lock(mutex);
        probeReleased = true;
        released.notify_all();
    }

    // Script results come back through the spy of runInPage, not in the window's message box.
    void quietScriptResults() { disconnect(cefView, &QCefView::reportJavascriptResult, this, nullptr); }

    // Set and read from different threads, hence atomic.
    std::atomic<bool> probeRunning{false};
    std::atomic<bool> probeRanOffGuiThread{false};
    std::atomic<int> exports{0};

private:
    void add(const QString& name, int (ProbeWindow::*handler)())
    {
        // Captures this and the member pointer, so the handler runs on the window and must not
        // outlive it.
        pageBridge->methodHandlers.emplace(name, [this, handler] { return (this->*handler)(); });
    }

    int probe()
    {
        // Recorded first, so the test can check the call runs off the GUI thread even while it is
        // still held.
        probeRanOffGuiThread = QThread::currentThread() != qApp->thread();
        probeRunning = true;
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a release that came before the wait and spurious wake-ups; after 30
        // s the call returns anyway.
        released.wait_for(lock, std::chrono::seconds(30), [this] { return probeReleased; });
        probeRunning = false;
        // The value the test reads back from the call's future.
        return 7;
    }

    int noop() { return 0; }

    int pong()
    {
        // Sent for "arrived" and "frameArrived", so the page's listener can report what it heard.
        QCefEvent event("pong");
        event.arguments().append(QString("pong"));
        cefView->broadcastEvent(event);
        return 0;
    }

    int countExport() { return ++exports; }

    int broadcastEvents()
    {
        // 500 events with arguments "0" to "499", sent in order from the handler's thread; the
        // page must receive them in that order.
        for (int i = 0; i < 500; ++i) {
            QCefEvent event("testEvent");
            event.arguments().append(QString::number(i));
            cefView->broadcastEvent(event);
        }
        return 0;
    }

    // Touches nothing of the window: the derived part is gone while the base waits for it.
    int slow()
    {
        // 1.5 s is long enough that the test deletes the window while this still sleeps.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        slowHandlerFinished = true;
        return 0;
    }

    std::mutex mutex;
    std::condition_variable released;
    bool probeReleased = false;
};

QString pagesDir()
{
    return QCoreApplication::applicationDirPath() + "/pages";
}

QByteArray runLogContent(const MainWindow& window)
{
    // runLog's path is kept by the window; an unreadable file gives an empty array.
    QFile file(window.runLog.path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QVariant runInPage(QCefView& view, const QString& code)
{
    QSignalSpy result(&view, &QCefView::reportJavascriptResult);
    // Spy made first so the result is not lost; column 3 holds the value, invalid after 10 s
    // without one.
    view.executeJavascriptWithResult(0, code, "", "test");
    return result.wait(10000) ? result.first().at(3) : QVariant();
}

QString jsString(const QString& text)
{
    // A one-element JSON array minus its brackets is a quoted JavaScript literal: x plus CR LF
    // becomes "x\r\n" with the control characters escaped.
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// The calls of one method name the view has reported, oldest first.
QList<QVariantList> callsOf(const QSignalSpy& calls, const QString& method)
{
    // Column 2 of each invokeMethod emission is the method name.
    QList<QVariantList> found;
    for (const QList<QVariant>& call : calls)
        if (call.at(2).toString() == method)
            found << call;
    return found;
}

int lineCount(const QString& path)
{
    QFile file(path);
    // -1 when the file cannot be opened.
    return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : -1;
}

int mappingCount()
{
    // One line per memory mapping of this process, so thread stacks that are kept show up here.
    return lineCount("/proc/self/maps");
}

int threadCount()
{
    // One directory per thread of this process.
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    // The exam server's origin, which the client gives the bridge, and another one, which it does not.
    FixtureServer examServer{pagesDir()};
    // A free port of its own, so its origin differs from the exam server's.
    FixtureServer otherServer{pagesDir()};

    QString examPage(const QString& pathAndQuery) const { return examServer.origin() + pathAndQuery; }

    // Opens an exam server page from the loading page, as the client does, and waits for its call.
    static bool openAndWaitFor(ProbeWindow& window, QSignalSpy& calls, const QString& url, const QString& method)
    {
        // Shown first so the loading page is in place before the exam page is opened, as the
        // client does it.
        window.show();
        window.cefView->navigateToUrl(url);
        return QTest::qWaitFor([&] { return !callsOf(calls, method).isEmpty(); }, 30000);
    }

private slots:
    void initTestCase()
    {
        // The port is fixed: 3127 is the exam origin the client gives the bridge.
        QVERIFY2(examServer.listen(QHostAddress::LocalHost, 3127),
                 "port 3127 is in use: another exam server runs here; run the test again later");
        QVERIFY(otherServer.listen(QHostAddress::LocalHost));
    }

    void windowIsSetUpAsTheExamClient()
    {
        ProbeWindow window;
        QCOMPARE(window.objectName(), QString("CMainWindow"));
        QCOMPARE(window.windowTitle(), QString::fromUtf8("Vemo监考"));
        QVERIFY(window.windowState().testFlag(Qt::WindowMaximized));
        QCOMPARE(window.minimumSize(), QSize(1024, 700));
        QCOMPARE(window.palette().brush(QPalette::Active, QPalette::Window).color(), QColor(Qt::white));
        QCOMPARE(window.centralWidget(), static_cast<QWidget*>(window.cefView));
        QVERIFY(window.runLog.path().endsWith("/runlog/runlog.txt"));
        QCOMPARE(window.pageBridge->methodHandlers.count("exportData"), size_t(1));
        QCOMPARE(window.pageBridge->methodHandlers.count("isLogin"), size_t(1));
        QCOMPARE(window.pageBridge->methodHandlers.count("isLogout"), size_t(1));
    }

    // The program directory of this test has blanks and Chinese characters in its path; the
    // loading page there has the bridge.
    void loadingPageLoadsFromProgramDirectoryWithTheBridge()
    {
        ProbeWindow window;
        // Without this, each script result would also raise the window's result box.
        window.quietScriptResults();
        QSignalSpy loaded(window.cefView, &QCefView::loadEnd);
        QSignalSpy failed(window.cefView, &QCefView::loadError);
        window.show();
        QVERIFY(loaded.wait(30000));
        QCOMPARE(failed.count(), 0);
        QCOMPARE(runInPage(*window.cefView, "typeof CefViewClient.invoke").toString(), QString("function"));
    }

    void knownMethodRunsOnWorkerAndPageGoesOn()
    {
        ProbeWindow window;
        QSignalSpy calls(window.cefView, &QCefView::invokeMethod);
        // bridge.html?calls makes "probe" and then "afterProbe"; the wait ends once the second
        // call is seen.
        QVERIFY(openAndWaitFor(window, calls, examPage("/bridge.html?calls"), "afterProbe"));

        // The page's second call arrived while the first handler is still held: the first call
        // returned to the page at once.
        QTRY_VERIFY_WITH_TIMEOUT(window.probeRunning.load(), 10000);
        QCOMPARE(calls.first().at(2).toString(), QString("probe")); // made before the channel was up, sent in order
        QVERIFY(window.probeRanOffGuiThread.load());
        // The first pending future is still unready: probe is held, yet the page went on.
        QCOMPARE(window.pageBridge->pendingCalls.front().wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        window.releaseProbe();
        // Released, the call finishes with probe's 7.
        QCOMPARE(window.pageBridge->pendingCalls.front().get(), 7);
    }

    // Every way of reaching a second document of the exam application: the new document has the
    // bridge, its call reaches the handler, and the handler's event reaches its listener.
    void everyDocumentOfTheExamServerHasTheBridge_data()
    {
        // steps run one after another, each replacing the document; lastDocument is the path and
        // query the final document must have.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("lastDocument");
        QTest::newRow("location") << QStringList{"location.href = '/nav.html?second'"} << "/nav.html?second";
        // A reload stays on the first document but still makes a new one.
        QTest::newRow("reload") << QStringList{"location.reload()"} << "/nav.html?first";
        QTest::newRow("link") << QStringList{"document.getElementById('link').click()"} << "/nav.html?link";
        QTest::newRow("form POST") << QStringList{"document.getElementById('form').submit()"} << "/nav.html?form";
        QTest::newRow("back") << QStringList{"location.href = '/nav.html?second'", "history.back()"}
                              << "/nav.html?first";
        QTest::newRow("forward") << QStringList{"location.href = '/nav.html?second'", "history.back()",
                                                "history.forward()"}
                                 << "/nav.html?second";
        // %3F is an encoded "?", so the server sends the browser on to /nav.html?redirected.
        QTest::newRow("server redirect") << QStringList{"location.href = '/redirect?to=/nav.html%3Fredirected'"}
                                         << "/nav.html?redirected";
    }

    void everyDocumentOfTheExamServerHasTheBridge()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, lastDocument);
        ProbeWindow window;
        window.quietScriptResults();
        QSignalSpy calls(window.cefView, &QCefView::invokeMethod);
        QVERIFY(openAndWaitFor(window, calls, examPage("/nav.html?first"), "heard"));

        for (const QString& step : steps) {
            // Each step must bring one more "heard", the sign that a new document has the bridge.
            const int documentsBefore = callsOf(calls, "heard").size();
            window.cefView->executeJavascriptWithResult(0, step, "", "step"); // the document goes, no result
            QTRY_VERIFY_WITH_TIMEOUT(callsOf(calls, "heard").size() > documentsBefore, 30000);
        }

        const QList<QVariantList> heard = callsOf(calls, "heard");
        // The last "heard" carries the document's URL, a second value that differs per document,
        // and the event the listener got.
        const QVariantList last = heard.last().at(3).toList();
        QCOMPARE(last.value(0).toString(), examPage(lastDocument));
        QCOMPARE(last.value(2).toString(), QString("pong"));
        QVERIFY(last.value(1) != heard.first().at(3).toList().value(1)); // a new document, not the first
        // Each document that heard a "pong" had first called "arrived".
        QCOMPARE(callsOf(calls, "arrived").size(), heard.size());
    }

    void documentOfAnotherOriginGetsNoBridge()
    {
        ProbeWindow window;
        window.quietScriptResults();
        QSignalSpy calls(window.cefView, &QCefView::invokeMethod);
        QVERIFY(openAndWaitFor(window, calls, examPage("/nav.html?first"), "heard"));
        // Taken before leaving, so exactly one new run-log line can be checked.
        const int logLines = lineCount(window.runLog.path());

        QSignalSpy loaded(window.cefView, &QCefView::loadEnd);
        // The page's own link is pointed at the foreign origin and clicked, as a user leaving
        // would.
        window.cefView->executeJavascriptWithResult(0, QString("var away = document.getElementById('away');"
                                           "away.href = '%1/foreign.html'; away.click()")
                                                             .arg(otherServer.origin()),
                                                         "", "step");
        QVERIFY(loaded.wait(30000));
        QCOMPARE(runInPage(*window.cefView, "location.origin").toString(), otherServer.origin());
        // A broadcast the foreign page must not receive; its report below shows zero events.
        QCefEvent event("qcefview-event");
        window.cefView->broadcastEvent(event);
        QTest::qWait(1000);

        QCOMPARE(runInPage(*window.cefView, "JSON.stringify(report)").toString(),
                 QString(R"({"bridge":"undefined","qt":"undefined","events":0})"));
        // The exportData handler was never reached from the foreign page.
        QCOMPARE(window.exports.load(), 0);
        QCOMPARE(lineCount(window.runLog.path()), logLines + 1);
        // The withheld line ends with the foreign origin and CR LF.
        QVERIFY(runLogContent(window).endsWith(" Page bridge withheld from " + otherServer.origin().toUtf8() + "\r\n"));
    }

    void sameOriginFrameHasTheBridgeUnderItsOwnId()
    {
        ProbeWindow window;
        QSignalSpy calls(window.cefView, &QCefView::invokeMethod);
        QVERIFY(openAndWaitFor(window, calls, examPage("/frames.html?foreign=" + otherServer.origin()),
                               "frameHeard"));
        // The foreign frame reports what it found once it has loaded.
        QTRY_VERIFY_WITH_TIMEOUT(!callsOf(calls, "foreignFrameReport").isEmpty(), 30000);

        const QVariantList arrived = callsOf(calls, "frameArrived").first();
        const QVariantList heard = callsOf(calls, "frameHeard").first();
        // A frame of the exam origin calls under its own frame id, not the main frame's.
        QVERIFY(arrived.at(1).toLongLong() != QCefView::MainFrameID);
        // The pong reached the frame that made the call.
        QCOMPARE(heard.at(1), arrived.at(1));
        QCOMPARE(heard.at(3).toList(), QVariantList{"pong"});

        const QVariantList report = callsOf(calls, "foreignFrameReport").first().at(3).toList();
        QCOMPARE(report.value(0).toString(), otherServer.origin());
        QCOMPARE(report.value(1).toString(), QString(R"({"bridge":"undefined","qt":"undefined","events":0})"));
        QCOMPARE(window.exports.load(), 0);
        // Nothing from the foreign frame reached the handlers or the log.
        QVERIFY(!runLogContent(window).contains("InvokeMethod"));
    }

    // A name outside the table, as the page sent it: one escaped line (the escaping is tested in
    // tst_runlog, the bridge's lines in tst_pagebridge).
    void nameOutsideTheTableIsLoggedAsOneLine()
    {
        // A CR LF and a made-up time stamp inside the name; logged escaped it must stay one line.
        const QString name = "x\r\n1999-01-01T00:00:00.000 forged line";
        const QString logged = "x\\r\\n1999-01-01T00:00:00.000 forged line";
        ProbeWindow window;
        window.quietScriptResults();
        QSignalSpy calls(window.cefView, &QCefView::invokeMethod);
        QVERIFY(openAndWaitFor(window, calls, examPage("/nav.html?first"), "heard"));
        const QByteArray before = runLogContent(window);

        // "done" follows so the test knows the first call has been handled.
        runInPage(*window.cefView,
                  QString("CefViewClient.invoke(%1); CefViewClient.invoke('done')").arg(jsString(name)));
        QTRY_VERIFY_WITH_TIMEOUT(!callsOf(calls, "done").isEmpty(), 30000);

        // Only what was appended after the window's earlier lines.
        const QByteArray added = runLogContent(window).mid(before.size());
        QCOMPARE(added.count('\n'), 1);
        QVERIFY2(added.endsWith(" " + logged.toUtf8() + " InvokeMethod Error\r\n"), added.constData());
    }

    // A call too deep for the channel: dropped before it reaches a handler, with one run-log line
    // (the line itself is tested in tst_pagebridge).
    void droppedCallIsLoggedAsOneLine()
    {
        ProbeWindow window;
        window.quietScriptResults();
        QSignalSpy calls(window.cefView, &QCefView::invokeMethod);
        QVERIFY(openAndWaitFor(window, calls, examPage("/nav.html?first"), "heard"));
        const QByteArray before = runLogContent(window);

        // i runs from 1 to 1000, wrapping the empty array 1000 times, so the argument is 1001
        // arrays deep.
        runInPage(*window.cefView, "var deep = [];"
                                   "for (var i = 1; i < 1001; ++i) deep = [deep];"
                                   "CefViewClient.invoke('deep\\n名', deep); CefViewClient.invoke('done')");
        QTRY_VERIFY_WITH_TIMEOUT(!callsOf(calls, "done").isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(runLogContent(window).mid(before.size()).contains("InvokeMethod dropped"), 10000);

        const QByteArray added = runLogContent(window).mid(before.size());
        QCOMPARE(added.count('\n'), 1);
        // The log names the call as the page sent it, with its line feed escaped.
        QVERIFY2(added.endsWith(QString(" deep\\n名 InvokeMethod dropped: 参数嵌套超过 1000 层\r\n").toUtf8()),
                 added.constData());
        // The dropped call never reached the spy or any handler.
        QVERIFY(callsOf(calls, "deep\n名").isEmpty());
    }

    // Finished handler tasks are released while the window lives: the process keeps no thread
    // stacks of answered calls.
    void manyQuickCallsLeaveNothingBehind()
    {
        ProbeWindow window;
        window.quietScriptResults();
        QSignalSpy calls(window.cefView, &QCefView::invokeMethod);
        QVERIFY(openAndWaitFor(window, calls, examPage("/nav.html?first"), "heard"));
        auto callIsLogin = [&](int times) {
            calls.clear();
            runInPage(*window.cefView, QString("for (var i = 0; i < %1; ++i) CefViewClient.invoke('isLogin');"
                                               "CefViewClient.invoke('done')")
                                           .arg(times));
            QTRY_VERIFY_WITH_TIMEOUT(!callsOf(calls, "done").isEmpty(), 120000);
            // An empty pendingCalls means every finished call has been released.
            QTRY_VERIFY_WITH_TIMEOUT(window.pageBridge->pendingCalls.empty(), 30000);
        };
        // A warm-up of 100 calls, so stacks the C library keeps for reuse are already in the
        // baseline.
        callIsLogin(100); // the thread stacks the C library keeps for reuse
        const int mappings = mappingCount();
        const int threads = threadCount();

        callIsLogin(10000);

        QCOMPARE(callsOf(calls, "isLogin").size(), 10000);
        // 10000 calls may add fewer than 64 mappings and 8 threads; one kept stack per call would
        // be far beyond that.
        QVERIFY2(mappingCount() < mappings + 64, qPrintable(QString("%1 -> %2").arg(mappings).arg(mappingCount())));
        QVERIFY2(threadCount() < threads + 8, qPrintable(QString("%1 -> %2").arg(threads).arg(threadCount())));
    }

    void eventsFromWorkerThreadArriveInOrder()
    {
        ProbeWindow window;
        QSignalSpy calls(window.cefView, &QCefView::invokeMethod);
        // bridge.html?events reports the event arguments it received, joined with commas.
        QVERIFY(openAndWaitFor(window, calls, examPage("/bridge.html?events"), "eventsReceived"));

        const QString received = callsOf(calls, "eventsReceived").first().at(3).toList().value(0).toString();
        QStringList expected;
        for (int i = 0; i < 500; ++i)
            expected << QString::number(i);
        QCOMPARE(received, expected.join(','));
        // A listener the page removed must never have been called.
        QVERIFY(callsOf(calls, "removedListenerCalled").isEmpty());
    }

    void javascriptResultIsShownInBox_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("json");
        // The box shows JSON indented by 4 spaces with a closing line feed; a plain number gives
        // no JSON text.
        QTest::newRow("object") << "({a: 1, b: 'x'})" << "{\n    \"a\": 1,\n    \"b\": \"x\"\n}\n";
        QTest::newRow("list") << "[1, 2]" << "[\n    1,\n    2\n]\n";
        QTest::newRow("number has no document") << "42" << "";
    }

    void javascriptResultIsShownInBox()
    {
        QFETCH(QString, code);
        QFETCH(QString, json);
        ProbeWindow window;
        QSignalSpy loaded(window.cefView, &QCefView::loadEnd);
        window.show();
        QVERIFY(loaded.wait(30000));

        QString title;
        QString text;
        // Registered before the script runs, so the box is answered as soon as it opens.
        answerNextModal<QMessageBox>([&title, &text](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        window.cefView->executeJavascriptWithResult(0, code, "", "ctx-7");

        QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), 30000);
        QCOMPARE(title, QString("Javascript result notification"));
        // The box text joins context, heading and JSON with CR LF.
        QCOMPARE(text, "Context: ctx-7\r\nResult in JSON format:\r\n" + json);
    }

    void destroyingWindowWaitsForRunningHandlers()
    {
        slowHandlerFinished = false;
        auto* window = new ProbeWindow;
        window->show();
        // Calls the slot by name as the view would, with method "slow", so no page is needed.
        QMetaObject::invokeMethod(window, "onInvokeMethod", Q_ARG(int, 1), Q_ARG(int64_t, 0), Q_ARG(QString, "slow"),
                                  Q_ARG(QVariantList, {}));
        QCOMPARE(window->pageBridge->pendingCalls.size(), size_t(1));
        // The handler has begun its 1.5 s sleep and not yet finished.
        QVERIFY(!slowHandlerFinished.load());

        delete window;

        // True only if the destructor waited for the running handler before returning.
        QVERIFY(slowHandlerFinished.load());
    }
};

BROWSER_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
