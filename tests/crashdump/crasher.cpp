// Dies in the way its first argument names, so the crash dump tests can look for the crashing
// function by name in a debugger's backtrace.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <thread>

namespace {

int* volatile nowhere = nullptr;
volatile bool deeper = true;

[[gnu::noinline]] void crashInStartup()
{
    *nowhere = 1;
}

[[gnu::noinline]] void crashOnWorkerThread()
{
    std::printf("crashing thread %ld\n", static_cast<long>(syscall(SYS_gettid)));
    std::fflush(stdout);
    *nowhere = 2;
}

[[gnu::noinline]] void throwNobodyCatches()
{
    throw std::runtime_error("nobody catches this");
}

[[gnu::noinline]] int overflowTheStack(int depth)
{
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return deeper ? overflowTheStack(depth + 1) + frame[0] : frame[0];
}

[[gnu::noinline]] int divideByZero(int divisor)
{
    volatile int dividend = 7;
    return dividend / divisor;
}

// Stands for a program busy in its event loop when a fatal signal arrives from outside.
[[gnu::noinline]] void waitForFatalSignal()
{
    std::printf("waiting\n");
    std::fflush(stdout);
    const timespec pause{0, 100 * 1000 * 1000};
    for (int i = 0; i < 600; ++i)
        nanosleep(&pause, nullptr);
}

// A thread that has nothing to do with the crash, to be found in the dump all the same.
[[gnu::noinline]] void parkedBesideTheCrash(std::atomic<bool>& parked)
{
    parked = true;
    const timespec pause{0, 100 * 1000 * 1000};
    for (int i = 0; i < 600; ++i)
        nanosleep(&pause, nullptr);
}

void crashBesideAParkedThread()
{
    std::atomic<bool> parked{false};
    std::thread bystander(parkedBesideTheCrash, std::ref(parked));
    while (!parked) {
    }
    crashInStartup();
    bystander.join();
}

// Two threads fault at nearly the same moment; one dump must come out whole.
void crashTwoThreadsAtOnce()
{
    std::atomic<int> ready{0};
    const auto worker = [&ready] {
        ++ready;
        while (ready.load() < 2) {
        }
        crashOnWorkerThread();
    };
    std::thread first(worker);
    std::thread second(worker);
    first.join();
    second.join();
}

bool is(const char* mode, const char* name)
{
    return std::strcmp(mode, name) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (is(mode, "startup"))
        crashInStartup();
    else if (is(mode, "worker"))
        std::thread(crashOnWorkerThread).join();
    else if (is(mode, "two-workers"))
        crashTwoThreadsAtOnce();
    else if (is(mode, "beside-parked"))
        crashBesideAParkedThread();
    else if (is(mode, "exception"))
        throwNobodyCatches();
    else if (is(mode, "overflow"))
        return overflowTheStack(0);
    else if (is(mode, "divide"))
        return divideByZero(0);
    else if (is(mode, "wait"))
        waitForFatalSignal();
    std::fprintf(stderr, "crasher: unknown mode '%s' or no crash\n", mode);
    return 2;
}
