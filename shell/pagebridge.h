#pragma once

#include "callthreads.h"
#include "runlog.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <future>
#include <map>
#include <vector>

// Where the bridge's events go: the browser view, as the bridge sees it.
class PageView
{
public:
    // Hands one event with one JSON text as its argument to the page's listeners. Called on the
    // bridge's thread (the GUI thread), in the order the events were sent.
    virtual void deliverEvent(const QString& name, const QString& json) = 0;

protected:
    ~PageView() = default;
};

// The native side of the page bridge: the table of page-callable methods, a task of its own for
// each call, the run-log lines of calls it cannot serve, and the page's events, handed to the view
// on the GUI thread in the order they were sent. Finished tasks are released while it lives; its
// destructor waits for the running ones.
class PageBridge : public QObject
{
    Q_OBJECT

public:
    using Method = std::function<int()>;

    PageBridge(RunLog runLog, PageView& view);
    ~PageBridge() override;

    // A call of `name` from the page, on the GUI thread: its method runs on a task of its own and
    // the page's arguments are not passed on. A name outside the table is one run-log line.
    void invoke(const QString& name);
    // A document outside the bridge's origins; `method` is empty when the bridge was withheld.
    void refused(const QString& origin, const QString& method) const;
    // A call the browser's channel could not carry (too deep, too long); `method` may be a cut of
    // the name, methodLength is the whole name's length.
    void dropped(const QString& method, qint64 methodLength, const QString& reason) const;
    // From any thread; never waits.
    void sendEvent(const QString& name, const QString& json);
    // Waits for every method task still running.
    void waitForCalls();

    // Page-callable methods by name, compared exactly. Filled before the page calls; GUI thread only.
    std::map<QString, Method> methodHandlers;
    // The futures of the method tasks still running, and of finished ones not yet released.
    std::vector<std::future<int>> pendingCalls;

private:
    void releaseFinishedCalls();

    const RunLog runLog;
    PageView& view;
    QTimer reaper;
    CallThreads callThreads;
};

// The run-log line of a dropped call: the escaped name cut at 256 characters, and why.
QString droppedCallLogLine(const QString& method, qint64 methodLength, const QString& reason);
