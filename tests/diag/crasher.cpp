// Dies in the way its first argument names, so the crash dump tests can look for the crashing
// function by name in a debugger's backtrace.
#include "crashdump.h"
#include "signalstack.h"

#include <elf.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

int* volatile nowhere = nullptr;
volatile bool deeper = true;

[[gnu::noinline]] void crashInStartup()
{
    *nowhere = 1;
}

void announceCrashingThread()
{
    std::printf("crashing thread %ld\n", static_cast<long>(syscall(SYS_gettid)));
    std::fflush(stdout);
}

[[gnu::noinline]] void crashOnWorkerThread()
{
    announceCrashingThread();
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

// The bystander blocks every signal, so the writer waits for its registers longer than its time
// limit allows.
void crashPastTheWriterTimeLimit()
{
    crashdump::setWriterTimeLimit(1);
    std::atomic<bool> parked{false};
    std::thread bystander([&parked] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        parkedBesideTheCrash(parked);
    });
    while (!parked) {
    }
    crashInStartup();
    bystander.join();
}

// A worker thread of the program's own overflows its stack; its alternate stack carries the writer.
void overflowOnWorkerThread()
{
    std::thread([] {
        const diag::AlternateSignalStack signalStack;
        announceCrashingThread();
        overflowTheStack(0);
    }).join();
}

// Maps a new file holding `image` with two pages more than it holds: reading those pages raises
// SIGBUS, as it does for a library truncated while mapped.
void mapBeyondTheEnd(const char* name, const void* image, size_t size, int protection)
{
    const int fd = open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, image, size) != static_cast<ssize_t>(size) ||
        mmap(nullptr, size + 2 * static_cast<size_t>(sysconf(_SC_PAGESIZE)), protection, MAP_PRIVATE, fd, 0) ==
            MAP_FAILED) {
        std::perror(name);
        std::exit(3);
    }
    close(fd);
}

// Files that look like ELF images to the writer, each cut off where it reads next: before the
// ELF header, before the program headers, before the notes. A writable one goes into the dump's
// memory as well.
void crashWithFilesMappedBeyondTheirEnd()
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<char> image(page);
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = 2;

    header.e_phoff = page;
    std::memcpy(image.data(), &header, sizeof header);
    mapBeyondTheEnd("headers-beyond-end", image.data(), page, PROT_READ);

    header.e_phoff = sizeof header;
    Elf64_Phdr programHeaders[2] = {};
    programHeaders[0].p_type = PT_LOAD;
    programHeaders[1].p_type = PT_NOTE;
    programHeaders[1].p_offset = programHeaders[1].p_vaddr = page;
    programHeaders[1].p_filesz = 64;
    std::memcpy(image.data(), &header, sizeof header);
    std::memcpy(image.data() + sizeof header, programHeaders, sizeof programHeaders);
    mapBeyondTheEnd("notes-beyond-end", image.data(), page, PROT_READ);

    mapBeyondTheEnd("empty", nullptr, 0, PROT_READ);
    mapBeyondTheEnd("empty-writable", nullptr, 0, PROT_READ | PROT_WRITE);
    crashInStartup();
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

struct Case {
    const char* mode;
    void (*crash)();
};

const Case cases[] = {
    {"startup", crashInStartup},
    {"worker", [] { std::thread(crashOnWorkerThread).join(); }},
    {"two-workers", crashTwoThreadsAtOnce},
    {"beside-parked", crashBesideAParkedThread},
    {"exception", throwNobodyCatches},
    {"overflow", [] { overflowTheStack(0); }},
    {"worker-overflow", overflowOnWorkerThread},
    {"divide", [] { divideByZero(0); }},
    {"wait", waitForFatalSignal},
    {"past-time-limit", crashPastTheWriterTimeLimit},
    {"mapped-beyond-end", crashWithFilesMappedBeyondTheirEnd},
};

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    for (const Case& entry : cases) {
        if (std::strcmp(mode, entry.mode) == 0)
            entry.crash();
    }
    std::fprintf(stderr, "crasher: unknown mode '%s' or no crash\n", mode);
    return 2;
}
