#pragma once

#include "runlog.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <future>
#include <vector>

// The native side of the page bridge, without the browser: starts each page call's handler on a
// task of its own, releases finished tasks while it lives, writes the run-log lines of calls it
// cannot serve, and hands events to the page on the GUI thread in the order they were sent.
class PageBridge : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<int()>;
    // Gives one event to the page; runs on the thread of the bridge (the GUI thread).
    using Deliver = std::function<void(const QString& name, const QString& json)>;

    PageBridge(RunLog runLog, Deliver deliver);
    // Waits for the handler tasks still running.
    ~PageBridge() override;

    // A call of `method` from the page. An empty handler means the name is not in the method table.
    void call(const QString& method, const Handler& handler);
    // A document outside the bridge's origins; `method` is empty when the bridge was withheld.
    void refused(const QString& origin, const QString& method) const;
    // A call the browser's channel could not carry (too deep, too long); `method` may be a cut of
    // the name, methodLength is the whole name's length.
    void dropped(const QString& method, qint64 methodLength, const QString& reason) const;
    // From any thread.
    void sendEvent(const QString& name, const QString& json);
    // Waits for every handler task still running; the ones the destructor would wait for.
    void waitForCalls();

    // The futures of the handler tasks still running, and of finished ones not yet released.
    std::vector<std::future<int>> pendingCalls;

private:
    void releaseFinishedCalls();

    const RunLog runLog;
    const Deliver deliver;
    QTimer reaper;
};

// The run-log line of a dropped call: the escaped name cut at 256 characters, and why.
QString droppedCallLogLine(const QString& method, qint64 methodLength, const QString& reason);
