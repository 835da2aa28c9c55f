#include "pagebridge.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>

namespace {

constexpr int reapIntervalMs = 100;

} // namespace

PageBridge::PageBridge(RunLog runLog, PageView& view) : runLog(std::move(runLog)), view(view)
{
    reaper.setInterval(reapIntervalMs);
    connect(&reaper, &QTimer::timeout, this, &PageBridge::releaseFinishedCalls);
}

PageBridge::~PageBridge()
{
    waitForCalls();
}

void PageBridge::invoke(const QString& name)
{
    const auto entry = methodHandlers.find(name);
    if (entry == methodHandlers.end()) {
        runLog.append(pageTextForRunLog(name) + " InvokeMethod Error\r\n");
        return;
    }
    releaseFinishedCalls();
    // The task keeps an exception of the method in its future, where nobody reads it.
    auto call = std::make_shared<std::packaged_task<int()>>(entry->second);
    std::future<int> result = call->get_future();
    try {
        callThreads.start([call] { (*call)(); });
    } catch (const std::system_error& error) {
        // No thread to be had: the call is lost, the program goes on.
        runLog.append(pageTextForRunLog(name) + " InvokeMethod Error: " + QString::fromLocal8Bit(error.what())
                      + "\r\n");
        return;
    }
    pendingCalls.push_back(std::move(result));
    // A quick method's thread often runs and sends its events while this one wakes it: those are
    // delivered now, in their order, rather than a turn of the event loop later.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (!reaper.isActive())
        reaper.start();
}

void PageBridge::refused(const QString& origin, const QString& method) const
{
    runLog.append(method.isEmpty()
                      ? "Page bridge withheld from " + pageTextForRunLog(origin) + "\r\n"
                      : pageTextForRunLog(method) + " InvokeMethod refused from " + pageTextForRunLog(origin) + "\r\n");
}

void PageBridge::dropped(const QString& method, qint64 methodLength, const QString& reason) const
{
    runLog.append(droppedCallLogLine(method, methodLength, reason));
}

// Posted, never waited for: the destructor waits for the method tasks on the GUI thread. Posts keep
// their order, and the post happens where the sender stands. An event still on its way when the
// bridge goes reaches nobody.
void PageBridge::sendEvent(const QString& name, const QString& json)
{
    QMetaObject::invokeMethod(this, [this, name, json] { view.deliverEvent(name, json); }, Qt::QueuedConnection);
}

void PageBridge::waitForCalls()
{
    for (const std::future<int>& call : pendingCalls) {
        if (call.valid())
            call.wait();
    }
    pendingCalls.clear();
    reaper.stop();
}

// Each future holds its task's state until released here, so a page may call as often as it likes.
void PageBridge::releaseFinishedCalls()
{
    const auto finished = [](std::future<int>& call) {
        return !call.valid() || call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    pendingCalls.erase(std::remove_if(pendingCalls.begin(), pendingCalls.end(), finished), pendingCalls.end());
    if (pendingCalls.empty())
        reaper.stop();
}

QString droppedCallLogLine(const QString& method, qint64 methodLength, const QString& reason)
{
    return pageTextForRunLog(method, methodLength) + " InvokeMethod dropped: " + pageTextForRunLog(reason) + "\r\n";
}
