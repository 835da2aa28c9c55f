// The native side of the page bridge without a browser: handler tasks, their release, the run-log
// lines of calls it cannot serve and the order of events to the page.

#include "pagebridge.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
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

} // namespace

class PageBridgeTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString logPath() const { return dir.filePath("runlog.txt"); }
    std::vector<std::pair<QString, QString>> delivered;
    bool deliveredOffGuiThread = false;

    std::unique_ptr<PageBridge> makeBridge()
    {
        delivered.clear();
        deliveredOffGuiThread = false;
        return std::make_unique<PageBridge>(RunLog(logPath()), [this](const QString& name, const QString& json) {
            deliveredOffGuiThread |= QThread::currentThread() != qApp->thread();
            delivered.emplace_back(name, json);
        });
    }

private slots:
    // The page's call returns at once; its handler runs on a task of its own.
    void handlerRunsOnItsOwnTask()
    {
        auto bridge = makeBridge();
        Latch latch;
        std::atomic<bool> offGuiThread{false};
        bridge->call("probe", [&] {
            offGuiThread = QThread::currentThread() != qApp->thread();
            latch.wait();
            return 7;
        });
        QCOMPARE(bridge->pendingCalls.size(), size_t(1));
        QCOMPARE(bridge->pendingCalls.front().wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        latch.release();
        QCOMPARE(bridge->pendingCalls.front().get(), 7);
        QVERIFY(offGuiThread.load());
    }

    // A name outside the method table: one line, escaped, and no task.
    void nameOutsideTheTableIsOneLogLine()
    {
        auto bridge = makeBridge();
        const int before = lineCount(logPath());
        bridge->call("x\r\n1999-01-01T00:00:00.000 forged line", {});
        QVERIFY(bridge->pendingCalls.empty());
        QCOMPARE(lineCount(logPath()), before + 1);
        QVERIFY(content(logPath()).endsWith(" x\\r\\n1999-01-01T00:00:00.000 forged line InvokeMethod Error\r\n"));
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

    // Finished handler tasks are released while the bridge lives: the process keeps no thread
    // stacks of answered calls.
    void manyQuickCallsLeaveNothingBehind()
    {
        auto bridge = makeBridge();
        const auto callMany = [&](int times) {
            for (int i = 0; i < times; ++i) {
                bridge->call("isLogin", [] { return 1; });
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
        bridge->call("slow", [&finished] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            finished = true;
            return 0;
        });
        QVERIFY(!finished.load());
        bridge.reset();
        QVERIFY(finished.load());
    }

    // Events sent from a worker reach the page on the GUI thread, in the order they were sent.
    void eventsFromAWorkerArriveInOrder()
    {
        auto bridge = makeBridge();
        bridge->call("listening", [&bridge] {
            for (int i = 0; i < 500; ++i)
                bridge->sendEvent("testEvent", QString::number(i));
            return 0;
        });
        QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), size_t(500), 30000);
        for (int i = 0; i < 500; ++i)
            QCOMPARE(delivered[i], std::make_pair(QString("testEvent"), QString::number(i)));
        QVERIFY(!deliveredOffGuiThread);
    }

    // Events still on their way when the bridge goes reach nobody.
    void eventsAfterTheBridgeIsGoneAreDropped()
    {
        auto bridge = makeBridge();
        bridge->call("late", [&bridge] {
            bridge->sendEvent("late", "{}");
            return 0;
        });
        bridge->waitForCalls();
        bridge.reset();
        QCoreApplication::processEvents();
        QVERIFY(delivered.empty());
    }
};

QTEST_GUILESS_MAIN(PageBridgeTest)
#include "tst_pagebridge.moc"
