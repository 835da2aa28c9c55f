#include "pagebridge.h"

#include "signalstack.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace {

constexpr int reapIntervalMs = 100;

} // namespace

PageBridge::PageBridge(RunLog runLog, Deliver deliver) : runLog(std::move(runLog)), deliver(std::move(deliver))
{
    reaper.setInterval(reapIntervalMs);
    connect(&reaper, &QTimer::timeout, this, &PageBridge::releaseFinishedCalls);
}

PageBridge::~PageBridge()
{
    waitForCalls();
}

void PageBridge::call(const QString& method, const Handler& handler)
{
    if (!handler) {
        runLog.append(pageTextForRunLog(method) + " InvokeMethod Error\r\n");
        return;
    }
    releaseFinishedCalls();
    try {
        pendingCalls.push_back(std::async(std::launch::async, [handler] {
            const diag::AlternateSignalStack signalStack;
            return handler();
        }));
    } catch (const std::system_error& error) {
        // No thread to be had: the call is lost, the program goes on.
        runLog.append(pageTextForRunLog(method) + " InvokeMethod Error: " + QString::fromLocal8Bit(error.what())
                      + "\r\n");
        return;
    }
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

// Posted, never waited for: the window's destructor waits for the handler tasks on the GUI thread.
// Posted events keep their order, and the post happens where the sender stands.
void PageBridge::sendEvent(const QString& name, const QString& json)
{
    QMetaObject::invokeMethod(this, [this, name, json] { deliver(name, json); }, Qt::QueuedConnection);
}

// Destroying the future of an asynchronous launch waits for its task.
void PageBridge::waitForCalls()
{
    pendingCalls.clear();
    reaper.stop();
}

// The future of a finished std::async task still holds its thread's stack; released here,
// a page may call as often as it likes. Running tasks stay, for the destructor to wait for.
void PageBridge::releaseFinishedCalls()
{
    const auto finished = [](std::future<int>& call) {
        return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    pendingCalls.erase(std::remove_if(pendingCalls.begin(), pendingCalls.end(), finished), pendingCalls.end());
    if (pendingCalls.empty())
        reaper.stop();
}

QString droppedCallLogLine(const QString& method, qint64 methodLength, const QString& reason)
{
    return pageTextForRunLog(method, methodLength) + " InvokeMethod dropped: " + pageTextForRunLog(reason) + "\r\n";
}
