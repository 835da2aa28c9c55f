#include "browsertest.h"
#include "cefviewwidget.h"
#include "mainwindow.h"

#include <QCoreApplication>
#include <QFile>
#include <QAbstractButton>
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
class ProbeWindow : public MainWindow
{
public:
    ProbeWindow()
    {
        findChild<QTimer*>()->stop(); // the start-up sequence is not under test here
        add("probe", &ProbeWindow::probe);
        add("afterProbe", &ProbeWindow::noop);
        add("done", &ProbeWindow::noop);
        add("listening", &ProbeWindow::broadcastEvents);
        add("slow", &ProbeWindow::slow);
    }

    void releaseProbe()
    {
        std::lock_guard<std::mutex> lock(mutex);
        probeReleased = true;
        released.notify_all();
    }

    std::atomic<bool> probeRunning{false};
    std::atomic<bool> probeRanOffGuiThread{false};

private:
    void add(const QString& name, int (ProbeWindow::*handler)())
    {
        methodHandlers.emplace(name, static_cast<int (MainWindow::*)()>(handler));
    }

    int probe()
    {
        probeRanOffGuiThread = QThread::currentThread() != qApp->thread();
        probeRunning = true;
        std::unique_lock<std::mutex> lock(mutex);
        released.wait_for(lock, std::chrono::seconds(30), [this] { return probeReleased; });
        probeRunning = false;
        return 7;
    }

    int noop() { return 0; }

    int broadcastEvents()
    {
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
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        slowHandlerFinished = true;
        return 0;
    }

    std::mutex mutex;
    std::condition_variable released;
    bool probeReleased = false;
};

QString fixtureUrl(const QString& scenario)
{
    return "file://" + QCoreApplication::applicationDirPath() + "/bridge.html?" + scenario;
}

QByteArray runLogContent(const MainWindow& window)
{
    QFile file(window.runLogPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void windowIsSetUpAsTheExamClient()
    {
        ProbeWindow window;
        QCOMPARE(window.objectName(), QString("CMainWindow"));
        QCOMPARE(window.windowTitle(), QString::fromUtf8("Vemo监考"));
        QVERIFY(window.windowState().testFlag(Qt::WindowMaximized));
        QCOMPARE(window.minimumSize(), QSize(1024, 700));
        QCOMPARE(window.palette().brush(QPalette::Active, QPalette::Window).color(), QColor(Qt::white));
        QCOMPARE(window.centralWidget(), static_cast<QWidget*>(window.cefView));
        QVERIFY(window.runLogPath.endsWith("/runlog/runlog.txt"));
        QCOMPARE(window.methodHandlers.count("exportData"), size_t(1));
        QCOMPARE(window.methodHandlers.count("isLogin"), size_t(1));
        QCOMPARE(window.methodHandlers.count("isLogout"), size_t(1));
    }

    // The program directory of this test has blanks and Chinese characters in its path.
    void loadingPageLoadsFromProgramDirectory()
    {
        MainWindow window;
        window.findChild<QTimer*>()->stop();
        QSignalSpy loaded(window.cefView, &QCefView::loadEnd);
        QSignalSpy failed(window.cefView, &QCefView::loadError);
        window.show();
        QVERIFY(loaded.wait(30000));
        QCOMPARE(failed.count(), 0);
    }

    void knownMethodRunsOnWorkerAndPageGoesOn()
    {
        ProbeWindow window;
        window.show();
        window.cefView->navigateToUrl(fixtureUrl("calls"));

        // The page's second call arrives while the first handler is still held: the first call
        // returned to the page at once.
        QTRY_VERIFY_WITH_TIMEOUT(window.pendingCalls.size() == 2, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(window.probeRunning.load(), 10000);
        QCOMPARE(window.pendingCalls[0].wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        QVERIFY(window.probeRanOffGuiThread.load());
        window.releaseProbe();
        QCOMPARE(window.pendingCalls[0].get(), 7);
    }

    void namesOutsideTheTableAreLoggedAndRunNothing()
    {
        ProbeWindow window;
        window.show();
        window.cefView->navigateToUrl(fixtureUrl("names"));

        // three isLogin calls and the closing "done"; nothing for the three unknown names
        QTRY_COMPARE_WITH_TIMEOUT(window.pendingCalls.size(), size_t(4), 30000);
        const QByteArray log = runLogContent(window);
        QVERIFY(log.contains(" foo InvokeMethod Error\r\n"));
        QVERIFY(log.contains(" ExportData InvokeMethod Error\r\n"));
        QVERIFY(log.contains("  InvokeMethod Error\r\n")); // the empty name
        for (auto& call : window.pendingCalls)
            call.wait();
        QCOMPARE(window.pendingCalls[0].get(), 1);
    }

    void eventsFromWorkerThreadArriveInOrder()
    {
        ProbeWindow window;
        QSignalSpy calls(window.cefView, &QCefView::invokeMethod);
        window.show();
        window.cefView->navigateToUrl(fixtureUrl("events"));

        QString received;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QList<QVariant>& call : calls)
                    if (call.at(2).toString() == "eventsReceived")
                        received = call.at(3).toList().value(0).toString();
                return !received.isEmpty();
            }(),
            60000);
        QStringList expected;
        for (int i = 0; i < 500; ++i)
            expected << QString::number(i);
        QCOMPARE(received, expected.join(','));
        for (const QList<QVariant>& call : calls)
            QVERIFY(call.at(2).toString() != "removedListenerCalled");
    }

    void javascriptResultIsShownInBox_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("json");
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
        answerNextModal<QMessageBox>([&title, &text](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        window.cefView->executeJavascriptWithResult(0, code, "", "ctx-7");

        QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), 30000);
        QCOMPARE(title, QString("Javascript result notification"));
        QCOMPARE(text, "Context: ctx-7\r\nResult in JSON format:\r\n" + json);
    }

    void destroyingWindowWaitsForRunningHandlers()
    {
        slowHandlerFinished = false;
        auto* window = new ProbeWindow;
        window->show();
        QMetaObject::invokeMethod(window, "onInvokeMethod", Q_ARG(int, 1), Q_ARG(int64_t, 0), Q_ARG(QString, "slow"),
                                  Q_ARG(QVariantList, {}));
        QCOMPARE(window->pendingCalls.size(), size_t(1));
        QVERIFY(!slowHandlerFinished.load());

        delete window;

        QVERIFY(slowHandlerFinished.load());
    }
};

BROWSER_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
