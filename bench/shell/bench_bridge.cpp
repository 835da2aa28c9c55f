// Round trip of the page bridge on the real browser: CefViewClient.invoke -> the page bridge's
// method on its task -> sendEvent -> the page's listener, timed in the page, beside the same round
// trip over a bare QWebChannel (slot and signal on the GUI thread, no layer), and over a bare
// QWebChannel whose slot also starts a thread per call (std::async) that posts the signal back to
// the GUI thread. The three take turns in blocks, so that a busy moment of a shared machine falls
// on all three alike.
#include "browserruntime.h"
#include "cefviewwidget.h"
#include "fixtureserver.h"
#include "mainwindow.h"
#include "startupsequence.h"

#include <QApplication>
#include <QCefConfig.h>
#include <QCefContext.h>
#include <QCefEvent.h>
#include <QCefView.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <future>
#include <vector>

namespace {

// A MainWindow whose page bridge answers the method "ping" by sending the event "pong" with an
// empty argument, so the page can time a round trip through the client's own bridge.
class BenchWindow : public MainWindow
{
public:
    BenchWindow()
    {
        // Cancelled in the constructor, before timeBridge shows the window and navigates it
        // itself.
        startupSequence->cancel();
        // The handler returns 0, and the page's listener receives "pong" through sendEvent, which
        // closes one round trip.
        pageBridge->methodHandlers.emplace("ping", [this] {
            pageBridge->sendEvent("pong", QString());
            return 0;
        });
    }
};

// The QWebChannel counterpart: the page calls ping and waits for pong, and result passes the
// page's timing array back to C++ through finished. withTask chooses between emitting pong inside
// the slot and emitting it later, queued from a std::async thread.
class BareBridge : public QObject
{
    Q_OBJECT
public:
    explicit BareBridge(bool withTask) : withTask(withTask) {}
    // Clearing destroys the futures, and a future from std::launch::async blocks in its destructor
    // until its thread ends, so no thread is left running with this object captured.
    ~BareBridge() override { tasks.clear(); }

signals:
    void pong();
    void finished(const QString& times);

public slots:
    void ping()
    {
        if (!withTask) {
            emit pong();
            return;
        }
        // The future is kept in tasks because a discarded std::async future would block right here
        // until the thread finished, which would serialise the call.
        tasks.push_back(std::async(std::launch::async, [this] {
            // QueuedConnection makes the lambda run in the event loop of the thread that owns this
            // object, the GUI thread, not on the async thread.
            QMetaObject::invokeMethod(this, [this] { emit pong(); }, Qt::QueuedConnection);
        }));
    }
    void result(const QString& times) { emit finished(times); }

private:
    const bool withTask;
    std::vector<std::future<void>> tasks;
};

// A malformed text parses to an empty array and so yields no times; an element that is not a
// number becomes 0.
std::vector<double> parseTimes(const QString& json)
{
    std::vector<double> times;
    for (const QJsonValue& value : QJsonDocument::fromJson(json.toUtf8()).array())
        times.push_back(value.toDouble());
    return times;
}

void append(std::vector<double>& all, const std::vector<double>& more)
{
    all.insert(all.end(), more.begin(), more.end());
}

// Nearest-rank percentile on an ascending vector: the index is p times the size, truncated and
// clamped to the last element. With 1000 times and p = 0.9 the index is 900; with 5 times and p =
// 0.5 it is 2. An empty vector gives 0.
double percentile(const std::vector<double>& sorted, double p)
{
    return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, size_t(p * sorted.size()))];
}

// A fresh window per block; the event loop spins until the page calls the method "result" with its
// timings as the first argument.
std::vector<double> timeBridge(const QString& url)
{
    BenchWindow window;
    QString result;
    QObject::connect(window.cefView, &QCefView::invokeMethod,
                     [&result](int, qint64, const QString& method, const QVariantList& arguments) {
                         if (method == "result")
                             result = arguments.value(0).toString();
                     });
    window.show();
    window.cefView->navigateToUrl(url);
    // There is no timeout: if the page never calls result, or passes an empty text, this loop
    // keeps waiting.
    while (result.isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return parseTimes(result);
}

std::vector<double> timeBareChannel(const QString& url, bool withTask)
{
    QWebEngineView view;
    // The page is parented to the view, which deletes it when the view is destroyed.
    auto* page = new QWebEnginePage(QCefContext::instance()->profile(), &view);
    view.setPage(page);
    QWebChannel channel;
    BareBridge bridge(withTask);
    channel.registerObject("bench", &bridge);
    page->setWebChannel(&channel);
    QString result;
    QObject::connect(&bridge, &BareBridge::finished, [&result](const QString& times) { result = times; });
    view.resize(1024, 700);
    view.show();
    view.load(QUrl(url));
    while (result.isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return parseTimes(result);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The total number of calls over all blocks; an argument of zero or below becomes 1.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    QCefConfig config;
    const QString dir = QCoreApplication::applicationDirPath();
    configureBrowserRuntime(config, dir + "/uCache/path2", dir + "/uCache/path1");
    QCefContext context(&app, argc, argv, &config);

    // The bridge serves the exam server's origin only: the page comes from 127.0.0.1:3127.
    FixtureServer server(BENCH_PAGES);
    // The port is fixed because the bridge accepts only this origin, so a busy port ends the run
    // instead of falling back to another port.
    if (!server.listen(QHostAddress::LocalHost, 3127)) {
        std::fprintf(stderr, "port 3127 is in use (an exam server runs here); stop it and run again\n");
        return 1;
    }
    // With 1000 rounds each page load makes 200 calls. The division drops any remainder, so 1003
    // rounds also gives 200, and fewer than 5 rounds gives 1.
    const int blocks = 5;
    const QString page =
        server.origin() + "/roundtrip.html?rounds=" + QString::number(std::max(1, rounds / blocks));

    std::vector<double> bridge, bare, bareWithTask;
    // Each block runs the three modes in the same order, so every vector ends up with blocks times
    // the per-page count.
    for (int block = 0; block < blocks; ++block) {
        append(bridge, timeBridge(page));
        append(bare, timeBareChannel(page + "&bare", false));
        append(bareWithTask, timeBareChannel(page + "&bare", true));
    }
    // Sorted once in place, because percentile and back() expect ascending order.
    for (std::vector<double>* times : {&bridge, &bare, &bareWithTask})
        std::sort(times->begin(), times->end());

    // The count is the number of samples the pages reported for the bridge, not the number of
    // rounds requested.
    std::printf("round trip invoke -> handler -> broadcastEvent -> listener, %d calls in %d blocks, in ms\n",
                int(bridge.size()), blocks);
    std::printf("%-28s %8s %8s %8s\n", "", "median", "p90", "max");
    std::printf("%-28s %8.3f %8.3f %8.3f\n", "CefViewClient (this client)", percentile(bridge, 0.5),
                percentile(bridge, 0.9), bridge.empty() ? 0 : bridge.back());
    std::printf("%-28s %8.3f %8.3f %8.3f\n", "bare QWebChannel", percentile(bare, 0.5), percentile(bare, 0.9),
                bare.empty() ? 0 : bare.back());
    std::printf("%-28s %8.3f %8.3f %8.3f\n", "bare, a thread per call", percentile(bareWithTask, 0.5),
                percentile(bareWithTask, 0.9), bareWithTask.empty() ? 0 : bareWithTask.back());
    const double bareMedian = percentile(bare, 0.5);
    // A zero bare median, or an empty bare vector, prints 0 instead of dividing by zero.
    std::printf("ratio of medians (client / bare): %.2f\n", bareMedian > 0 ? percentile(bridge, 0.5) / bareMedian : 0);
    std::printf("ratio of medians (bare with a thread per call / bare): %.2f\n",
                bareMedian > 0 ? percentile(bareWithTask, 0.5) / bareMedian : 0);
    return 0;
}

#include "bench_bridge.moc"
