// The native side of the page bridge without a browser: the method table, the tasks and their
// release, the run-log lines of calls it cannot serve and the order of events to the page. The view
// is a fake that records what reaches it.

#include "pagebridge.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <map>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// 0 for a file not yet written.
int lineCount(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
}

QByteArray content(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int threadCount()
{
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// A handler that holds its task until released.
struct Latch {
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait_for(lock, std::chrono::seconds(30), [this] { return open; });
    }
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

// Stands in for the browser view: the events the bridge hands it, and whether any came on a thread
// other than the GUI thread.
struct FakePageView : PageView {
    void deliverEvent(const QString& name, const QString& json) override
    {
        offGuiThread |= QThread::currentThread() != qApp->thread();
        events.emplace_back(name, json);
    }
    std::vector<std::pair<QString, QString>> events;
    bool offGuiThread = false;
};

} // namespace

class PageBridgeTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString logPath() const { return dir.filePath("runlog.txt"); }
    std::unique_ptr<FakePageView> view;

    std::unique_ptr<PageBridge> makeBridge()
    {
        view = std::make_unique<FakePageView>();
        return std::make_unique<PageBridge>(RunLog(logPath()), *view);
    }

private slots:
    // The page's call returns at once; its method runs on a task of its own, each call on its own
    // task even while an earlier one of the same name runs.
    void methodRunsOnItsOwnTask()
    {
        auto bridge = makeBridge();
        Latch latch;
        std::atomic<bool> offGuiThread{false};
        std::atomic<int> running{0};
        bridge->methodHandlers.emplace("probe", [&] {
            offGuiThread = QThread::currentThread() != qApp->thread();
            ++running;
            latch.wait();
            return 7;
        });
        bridge->invoke("probe");
        bridge->invoke("probe");
        QCOMPARE(bridge->pendingCalls.size(), size_t(2));
        QTRY_COMPARE(running.load(), 2);
        QCOMPARE(bridge->pendingCalls.front().wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        latch.release();
        QCOMPARE(bridge->pendingCalls.front().get(), 7);
        QCOMPARE(bridge->pendingCalls.back().get(), 7);
        QVERIFY(offGuiThread.load());
    }

    // A name outside the method table: one line, escaped, and no task. Names compare exactly.
    void nameOutsideTheTableIsOneLogLine_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("other case") << "ExportData" << QByteArray(" ExportData InvokeMethod Error\r\n");
        QTest::newRow("empty") << "" << QByteArray("  InvokeMethod Error\r\n");
        QTest::newRow("forged line")
            << "x\r\n1999-01-01T00:00:00.000 forged line"
            << QByteArray(" x\\r\\n1999-01-01T00:00:00.000 forged line InvokeMethod Error\r\n");
    }

    void nameOutsideTheTableIsOneLogLine()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, line);
        auto bridge = makeBridge();
        std::atomic<bool> ran{false};
        bridge->methodHandlers.emplace("exportData", [&ran] { return int(ran = true); });
        const int before = lineCount(logPath());
        bridge->invoke(name);
        QVERIFY(bridge->pendingCalls.empty());
        QCOMPARE(lineCount(logPath()), before + 1);
        QVERIFY2(content(logPath()).endsWith(line), content(logPath()).right(80).constData());
        QVERIFY(!ran);
    }

    void refusedDocumentIsLogged_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("bridge withheld") << "" << QByteArray(" Page bridge withheld from http://other:81\\n\r\n");
        QTest::newRow("call refused") << "export\tData"
                                      << QByteArray(" export\\tData InvokeMethod refused from http://other:81\\n\r\n");
    }

    void refusedDocumentIsLogged()
    {
        QFETCH(QString, method);
        QFETCH(QByteArray, line);
        auto bridge = makeBridge();
        const int before = lineCount(logPath());
        bridge->refused("http://other:81\n", method);
        QCOMPARE(lineCount(logPath()), before + 1);
        QVERIFY2(content(logPath()).endsWith(line), content(logPath()).right(80).constData());
    }

    // A call too deep or too long for the browser's channel: one line with the escaped name, cut at
    // 256 characters with the whole name's length, and the reason.
    void droppedCallIsOneLogLine_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<qint64>("methodLength");
        QTest::addColumn<QString>("line");
        QTest::newRow("too deep") << "deep\n名" << qint64(6) << "deep\\n名 InvokeMethod dropped: 参数嵌套超过 1000 层\r\n";
        const QString cut(256, 'x');
        QTest::newRow("name cut by the browser layer")
            << cut << qint64(64 * 1024 * 1024)
            << cut + "... (67108864 characters) InvokeMethod dropped: 参数嵌套超过 1000 层\r\n";
        QTest::newRow("long name, not yet cut") << QString(300, 'y') << qint64(300)
                                                << QString(256, 'y')
                                                       + "... (300 characters) InvokeMethod dropped: 参数嵌套超过 1000 层\r\n";
        QTest::newRow("forged line in the name") << "a\r\n1999-01-01T00:00:00.000 forged" << qint64(33)
                                                 << "a\\r\\n1999-01-01T00:00:00.000 forged InvokeMethod dropped: "
                                                    "参数嵌套超过 1000 层\r\n";
    }

    void droppedCallIsOneLogLine()
    {
        QFETCH(QString, method);
        QFETCH(qint64, methodLength);
        QFETCH(QString, line);
        QCOMPARE(droppedCallLogLine(method, methodLength, "参数嵌套超过 1000 层"), line);
        auto bridge = makeBridge();
        const int before = lineCount(logPath());
        bridge->dropped(method, methodLength, "参数嵌套超过 1000 层");
        QVERIFY(bridge->pendingCalls.empty());
        QCOMPARE(lineCount(logPath()), before + 1);
        QVERIFY(content(logPath()).endsWith(" " + line.toUtf8()));
    }

    // Threads left idle by earlier calls are reused and new ones started beside them: however many
    // calls wait at once, each is running before any of them is let go.
    void everyCallRunsAtOnceBesideIdleThreads()
    {
        auto bridge = makeBridge();
        std::atomic<int> running{0};
        std::unique_ptr<Latch> latch;
        bridge->methodHandlers.emplace("hold", [&] {
            ++running;
            latch->wait();
            --running;
            return 0;
        });
        for (const int calls : {1, 2, 5, 1, 3, 8, 2}) {
            latch = std::make_unique<Latch>();
            for (int i = 0; i < calls; ++i)
                bridge->invoke("hold");
            QTRY_COMPARE_WITH_TIMEOUT(running.load(), calls, 10000);
            latch->release();
            bridge->waitForCalls();
            QCOMPARE(running.load(), 0);
        }
    }

    // Finished handler tasks are released while the bridge lives: the process keeps no thread
    // stacks of answered calls.
    void manyQuickCallsLeaveNothingBehind()
    {
        auto bridge = makeBridge();
        bridge->methodHandlers.emplace("isLogin", [] { return 1; });
        const auto callMany = [&](int times) {
            for (int i = 0; i < times; ++i) {
                bridge->invoke("isLogin");
                if (i % 100 == 0)
                    QCoreApplication::processEvents();
            }
            QTRY_VERIFY_WITH_TIMEOUT(bridge->pendingCalls.empty(), 30000);
        };
        callMany(100); // the thread stacks the C library keeps for reuse
        const int mappings = lineCount("/proc/self/maps");
        const int threads = threadCount();

        callMany(10000);

        QVERIFY2(lineCount("/proc/self/maps") < mappings + 64,
                 qPrintable(QString("%1 -> %2").arg(mappings).arg(lineCount("/proc/self/maps"))));
        QVERIFY2(threadCount() < threads + 8, qPrintable(QString("%1 -> %2").arg(threads).arg(threadCount())));
    }

    void destroyingTheBridgeWaitsForRunningHandlers()
    {
        auto bridge = makeBridge();
        std::atomic<bool> finished{false};
        bridge->methodHandlers.emplace("slow", [&finished] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            finished = true;
            return 0;
        });
        bridge->invoke("slow");
        QVERIFY(!finished.load());
        bridge.reset();
        QVERIFY(finished.load());
    }

    // Events sent from a worker reach the page on the GUI thread, in the order they were sent.
    void eventsFromAWorkerArriveInOrder()
    {
        auto bridge = makeBridge();
        bridge->methodHandlers.emplace("listening", [&bridge] {
            for (int i = 0; i < 500; ++i)
                bridge->sendEvent("testEvent", QString::number(i));
            return 0;
        });
        bridge->invoke("listening");
        QTRY_COMPARE_WITH_TIMEOUT(view->events.size(), size_t(500), 30000);
        for (int i = 0; i < 500; ++i)
            QCOMPARE(view->events[i], std::make_pair(QString("testEvent"), QString::number(i)));
        QVERIFY(!view->offGuiThread);
    }

    // Many calls at once, each sending from its own task: every event arrives, on the GUI thread,
    // and each task's events in the order it sent them.
    void eventsFromManyTasksKeepEachTasksOrder()
    {
        auto bridge = makeBridge();
        constexpr int tasks = 16;
        constexpr int eventsPerTask = 200;
        std::atomic<int> nextTask{0};
        bridge->methodHandlers.emplace("send", [&] {
            const QString task = QString::number(nextTask++);
            for (int i = 0; i < eventsPerTask; ++i)
                bridge->sendEvent(task, QString::number(i));
            return 0;
        });
        for (int i = 0; i < tasks; ++i)
            bridge->invoke("send");
        QTRY_COMPARE_WITH_TIMEOUT(view->events.size(), size_t(tasks * eventsPerTask), 30000);
        std::map<QString, int> nextOfTask;
        for (const auto& event : view->events) {
            int& next = nextOfTask[event.first];
            QCOMPARE(event.second, QString::number(next));
            ++next;
        }
        QCOMPARE(nextOfTask.size(), size_t(tasks));
        QVERIFY(!view->offGuiThread);
    }

    // Events sent on the GUI thread itself are handed on in their order too, after the ones sent before.
    void eventsFromTheGuiThreadFollowEarlierOnes()
    {
        auto bridge = makeBridge();
        bridge->methodHandlers.emplace("first", [&bridge] {
            bridge->sendEvent("first", "{}");
            return 0;
        });
        bridge->invoke("first");
        bridge->waitForCalls();
        bridge->sendEvent("second", "{}");
        QTRY_COMPARE(view->events.size(), size_t(2));
        QCOMPARE(view->events[0].first, QString("first"));
        QCOMPARE(view->events[1].first, QString("second"));
    }

    // Events still on their way when the bridge goes reach nobody.
    void eventsAfterTheBridgeIsGoneAreDropped()
    {
        auto bridge = makeBridge();
        bridge->methodHandlers.emplace("late", [&bridge] {
            bridge->sendEvent("late", "{}");
            return 0;
        });
        bridge->invoke("late");
        bridge->waitForCalls();
        bridge.reset();
        QCoreApplication::processEvents();
        QVERIFY(view->events.empty());
    }
};

QTEST_GUILESS_MAIN(PageBridgeTest)
#include "tst_pagebridge.moc"
