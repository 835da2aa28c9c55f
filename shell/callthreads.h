#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// The threads the page's calls run on. A call starts at once: on an idle thread when there is one,
// else on a new thread, so a call never waits behind another, however long that one runs. A thread
// that finds no work stays for the next call, up to a few idle threads; the rest end, so a burst of
// calls leaves nothing behind. Starting a thread costs more than the rest of a round trip to the
// page, which is why the threads are kept rather than started per call (as std::async does here).
class CallThreads
{
public:
    CallThreads() = default;
    // Runs what is queued, then waits for every thread to end.
    ~CallThreads();

    CallThreads(const CallThreads&) = delete;
    CallThreads& operator=(const CallThreads&) = delete;

    // Throws std::system_error when a needed thread cannot be started; the task is then dropped.
    void start(std::function<void()> task);

private:
    void work();

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::deque<std::function<void()>> queue;
    int threads = 0;
    int idle = 0;
    // Idle threads already woken for a queued task, not yet running it.
    int wakeups = 0;
    bool stopping = false;
};
