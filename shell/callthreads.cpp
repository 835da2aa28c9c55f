#include "callthreads.h"

#include "signalstack.h"

#include <system_error>
#include <thread>

namespace {

constexpr int keptIdleThreads = 2;

} // namespace

CallThreads::~CallThreads()
{
    std::unique_lock<std::mutex> lock(mutex);
    stopping = true;
    wake.notify_all();
    ended.wait(lock, [this] { return threads == 0; });
}

void CallThreads::start(std::function<void()> task)
{
    std::unique_lock<std::mutex> lock(mutex);
    queue.push_back(std::move(task));
    if (idle > wakeups) {
        ++wakeups;
        // Woken after the unlock, the thread does not at once block on the mutex held here.
        lock.unlock();
        wake.notify_one();
        return;
    }
    try {
        std::thread(&CallThreads::work, this).detach();
        ++threads;
    } catch (const std::system_error&) {
        queue.pop_back();
        throw;
    }
}

// Detached, so a thread that ends needs nobody to join it; the destructor waits for the count.
void CallThreads::work()
{
    const diag::AlternateSignalStack signalStack;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        while (!queue.empty()) {
            std::function<void()> task = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
        }
        if (stopping || idle >= keptIdleThreads)
            break;
        ++idle;
        wake.wait(lock, [this] { return wakeups > 0 || stopping; });
        --idle;
        if (wakeups > 0)
            --wakeups;
    }
    --threads;
    ended.notify_all();
}
