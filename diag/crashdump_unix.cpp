// The signal-time entry of the crash dump writer on Linux: installation before main, the handler
// of the fatal signals, the capture of the other threads, and the end of the process. The parts it
// drives: minidumpformat.h (the format), processmemory.h (reading the process's memory),
// procmaps.h and elfmodules.h (mappings and modules), dumpfile.h and minidumpstreams.h (writing).
//
// The rules every part keeps, because the handler runs them:
// - The handler runs after the process has been damaged, possibly on the alternate signal stack,
//   with the heap and any lock in an unknown state. It therefore allocates nothing, uses only
//   system calls that are safe in a signal handler, and keeps its working storage in memory that
//   the installer set aside.
// - It reads the process's memory only through the kernel (ProcessMemory), which reports a page
//   it cannot read where a plain read would fault inside the handler.
// - Everything it does is bounded in time: a thread that does not answer is left out, and a
//   writer that hangs is ended by an alarm.
// - The dump is written under a temporary name and renamed into place only when whole, so a
//   writer cut short never replaces the previous dump.
// - What the handler must reach lives in this file only: what the installer prepared
//   (`prepared`) and the few atomics by which the crashing threads agree on one writer.

#include "crashdump.h"

#include "dumpfile.h"
#include "elfmodules.h"
#include "installation.h"
#include "minidumpformat.h"
#include "minidumpstreams.h"
#include "processmemory.h"
#include "procmaps.h"
#include "signalstack.h"

#if !defined(__linux__) || !defined(__x86_64__)
#error "the minidump writer knows the x86-64 Linux thread context only"
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace crashdump {
namespace {

constexpr size_t maxMappings = 16384;
constexpr size_t maxThreads = 2048;
constexpr size_t maxModules = 4096;
constexpr size_t directoryCapacity = 64 << 10;
constexpr size_t mapsCapacity = 8 << 20;
constexpr size_t statusCapacity = 64 << 10;
constexpr size_t outputCapacity = 64 << 10;
constexpr unsigned captureTimeLimitMilliseconds = 2000;

// One anonymous mapping holds everything the handler reads into; it is left out of the dump.
struct Scratch {
    ThreadRecord threads[maxThreads];
    char directory[directoryCapacity];
    char output[outputCapacity];
    char status[statusCapacity];
    Mapping mappings[maxMappings];
    ModuleInfo modules[maxModules];
    char maps[mapsCapacity];
};

// Prepared before main; the handler only reads it (and works in *scratch).
struct Installation {
    char dumpPath[PATH_MAX + sizeof("/Error.dmp")] = {};
    char temporaryPath[PATH_MAX + sizeof("/Error.dmp.tmp")] = {};
    unsigned writerTimeLimitSeconds = 120;
    SystemFacts system = {};
    uint64_t pageSize = 0;
    Scratch* scratch = nullptr;
    // Asks the other threads for their registers; chosen at installation, taken over only in a crash.
    int captureSignal = 0;
};

// Constant-initialised, so setWriterTimeLimit works from any static initialiser too.

Installation prepared;

// The thread that writes the dump; any other thread that crashes meanwhile waits for it.
std::atomic<pid_t> writerThread{0};
// The signal that made the writer start: the process ends by it, also when the writer faults.
std::atomic<int> crashSignal{0};
// How many of scratch->threads the writer has filled in; the capture handler looks itself up there.
std::atomic<size_t> threadCount{0};

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

pid_t currentThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

size_t readWholeFile(const char* path, char* buffer, size_t capacity)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t length = 0;
    while (length < capacity) {
        const ssize_t got = read(fd, buffer + length, capacity - length);
        if (got > 0)
            length += static_cast<size_t>(got);
        else if (got == 0 || errno != EINTR)
            break;
    }
    close(fd);
    return length;
}

// Writes the whole dump into fd; false when it could not be written whole.
bool writeDump(int fd, int signal, const siginfo_t& info, size_t threads)
{
    Scratch& scratch = *prepared.scratch;
    const ProcessMemory memory(prepared.pageSize);
    const size_t mapsRead = readWholeFile("/proc/self/maps", scratch.maps, mapsCapacity);
    const MapsParse maps = parseMaps(scratch.maps, mapsRead, scratch.mappings, maxMappings);
    const size_t moduleCount =
        collectModules(memory, scratch.mappings, maps.mappingCount, scratch.modules, maxModules);
    const size_t statusLength = readWholeFile("/proc/self/status", scratch.status, statusCapacity);
    const auto scratchStart = reinterpret_cast<uint64_t>(prepared.scratch);

    DumpFile file(fd, scratch.output, outputCapacity, memory);
    DirectoryEntry directory[streamCount] = {};
    const uint64_t directoryRva = sizeof(Header);
    const Header blank{};
    file.append(&blank, sizeof blank);
    file.append(directory, sizeof directory);

    writeContextsAndStacks(file, scratch.threads, threads, scratch.mappings, maps.mappingCount);

    size_t n = 0;
    directory[n++] = {systemInfoStream, writeSystemInfo(file, prepared.system)};
    directory[n++] = {exceptionStream, writeException(file, signal, info, scratch.threads[0])};
    directory[n++] = {threadListStream, writeThreadList(file, scratch.threads, threads)};
    directory[n++] = {memoryListStream, writeMemoryList(file, scratch.threads, threads)};
    directory[n++] = {moduleListStream, writeModuleList(file, scratch.modules, moduleCount)};
    directory[n++] = {linuxMapsStream, file.append(scratch.maps, maps.completeLength)};
    directory[n++] = {linuxProcStatusStream, file.append(scratch.status, statusLength)};
    directory[n++] = {memory64ListStream,
                      writeFullMemory(file, scratch.mappings, maps.mappingCount, scratchStart)};

    // The header goes in last, so a dump cut short by a failure does not pass for a whole one.
    const Header header{minidumpSignature, minidumpVersion, static_cast<uint32_t>(n),
                        static_cast<uint32_t>(directoryRva), 0,
                        static_cast<uint32_t>(time(nullptr)), 0};
    file.writeAt(directoryRva, directory, sizeof directory);
    file.writeAt(0, &header, sizeof header);
    return file.whole();
}

// ---------------------------------------------------------------------------------------------
// The other threads: each is asked by a signal for its registers and then stays still until the
// process ends, so the memory written is a snapshot of a stopped process, as far as it goes.

void waitForProcessEnd()
{
    const timespec pause{0, 100 * 1000 * 1000};
    for (unsigned i = 0; i < prepared.writerTimeLimitSeconds * 10 + 50; ++i)
        nanosleep(&pause, nullptr);
}

void captureThread(int, siginfo_t*, void* context)
{
    const pid_t self = currentThreadId();
    const size_t count = threadCount.load();
    for (size_t i = 1; i < count; ++i) {
        ThreadRecord& thread = prepared.scratch->threads[i];
        if (thread.tid != self)
            continue;
        thread.context = contextOf(*static_cast<const ucontext_t*>(context));
        int expected = requested;
        if (thread.state.compare_exchange_strong(expected, captured))
            waitForProcessEnd();
        return;
    }
}

void installCaptureHandler()
{
    struct sigaction action = {};
    action.sa_sigaction = captureThread;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigfillset(&action.sa_mask);
    sigaction(prepared.captureSignal, &action, nullptr);
}

// Sends the capture signal to every other thread listed in /proc/self/task.
void requestOtherThreads(pid_t self)
{
    Scratch& scratch = *prepared.scratch;
    const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    long length;
    while ((length = syscall(SYS_getdents64, fd, scratch.directory, directoryCapacity)) > 0) {
        // Each entry: inode (8 bytes), offset (8), record length (2), type (1), name.
        for (long at = 0; at < length;) {
            uint16_t recordLength;
            std::memcpy(&recordLength, scratch.directory + at + 16, sizeof recordLength);
            const char* name = scratch.directory + at + 19;
            at += recordLength;
            const char* cursor = name;
            const auto tid = static_cast<pid_t>(parseDecimal(cursor, name + std::strlen(name)));
            const size_t index = threadCount.load();
            if (tid <= 0 || tid == self || index == maxThreads)
                continue;
            ThreadRecord& thread = scratch.threads[index];
            thread.tid = tid;
            thread.state.store(requested);
            threadCount.store(index + 1);
            if (syscall(SYS_tgkill, getpid(), tid, prepared.captureSignal) != 0)
                thread.state.store(abandoned);
        }
    }
    close(fd);
}

bool allAnswered(size_t count)
{
    for (size_t i = 1; i < count; ++i) {
        if (prepared.scratch->threads[i].state.load() == requested)
            return false;
    }
    return true;
}

// Fills scratch->threads with the crashing thread and every other thread that answers in time;
// a thread that blocks the capture signal or does not answer is left out. Returns the count.
size_t gatherThreads(const ucontext_t& uc)
{
    ThreadRecord* threads = prepared.scratch->threads;
    ThreadRecord& crashing = threads[0];
    crashing.tid = currentThreadId();
    crashing.context = contextOf(uc);
    crashing.state.store(captured);
    threadCount.store(1);

    installCaptureHandler();
    requestOtherThreads(crashing.tid);
    const size_t count = threadCount.load();
    const timespec pause{0, 10 * 1000 * 1000};
    for (unsigned waited = 0; waited < captureTimeLimitMilliseconds && !allAnswered(count);
         waited += 10)
        nanosleep(&pause, nullptr);
    for (size_t i = 1; i < count; ++i) {
        int expected = requested;
        threads[i].state.compare_exchange_strong(expected, abandoned);
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// Ending the process.

// Ends the process by the default action of the signal, so the parent sees the real cause.
// No core file: the minidump is the record of the crash.
[[noreturn]] void endProcess(int signal)
{
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigaction(signal, &defaultAction, nullptr);
    syscall(SYS_tgkill, getpid(), currentThreadId(), signal);
    sigset_t pending;
    sigemptyset(&pending);
    sigaddset(&pending, signal);
    sigprocmask(SIG_UNBLOCK, &pending, nullptr);
    _exit(128 + signal);
}

// A writer that never finishes (a hung file system) must not keep the process alive: the
// default action of SIGALRM ends it. A file size limit below the dump's size makes the write fail
// rather than end the process by SIGXFSZ.
void prepareWriter()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(SIGALRM, &action, nullptr);
    alarm(prepared.writerTimeLimitSeconds);
    action.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &action, nullptr);
}

// A new file that only its owner may read, whatever the umask: the dump holds all writable memory
// of the process. Whatever was planted at the temporary name (a link, a FIFO) is removed, never
// opened.
int createTemporaryDump()
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        unlink(prepared.temporaryPath);
        const int fd = open(prepared.temporaryPath,
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            fchmod(fd, 0600);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// The dump replaces "Error.dmp" only once it is whole and on disk; rename replaces a link planted
// there instead of following it.
void writeDumpFile(int signal, const siginfo_t& info, const ucontext_t& context)
{
    const int fd = createTemporaryDump();
    if (fd < 0)
        return;
    const size_t threads = gatherThreads(context);
    bool whole = writeDump(fd, signal, info, threads) && fsync(fd) == 0;
    whole = close(fd) == 0 && whole;
    if (!whole || rename(prepared.temporaryPath, prepared.dumpPath) != 0)
        unlink(prepared.temporaryPath);
}

// ---------------------------------------------------------------------------------------------
// Installation, before main.

void locateDumpFile()
{
    char executable[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof executable - 1)
        return;
    executable[length] = '\0';
    char* slash = std::strrchr(executable, '/');
    if (!slash)
        return;
    *slash = '\0';
    const std::string dumpDir =
        installation::privateDirectory(installation::layoutOf(executable), installation::PrivateKind::CrashDump);
    if (dumpDir.empty() || dumpDir.size() >= PATH_MAX)
        return;
    std::strcpy(prepared.dumpPath, dumpDir.c_str());
    std::strcat(prepared.dumpPath, "/Error.dmp");
    std::strcpy(prepared.temporaryPath, prepared.dumpPath);
    std::strcat(prepared.temporaryPath, ".tmp");
}

SystemFacts describeSystem()
{
    SystemFacts facts{};
    utsname system{};
    if (uname(&system) == 0) {
        const char* parts[] = {system.sysname, system.release, system.version, system.machine};
        for (const char* part : parts) {
            if (std::strlen(facts.description) + std::strlen(part) + 2 > sizeof facts.description)
                break;
            if (facts.description[0] != '\0')
                std::strcat(facts.description, " ");
            std::strcat(facts.description, part);
        }
        const char* cursor = system.release;
        const char* end = cursor + std::strlen(cursor);
        for (uint32_t& number : facts.kernelVersion) {
            number = static_cast<uint32_t>(parseDecimal(cursor, end));
            if (cursor < end && *cursor == '.')
                ++cursor;
        }
    }
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    facts.processorCount = static_cast<uint8_t>(processors > 0 && processors < 255 ? processors : 255);
    return facts;
}

bool install()
{
    locateDumpFile();
    prepared.system = describeSystem();
    prepared.pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    void* memory = mmap(nullptr, sizeof(Scratch), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    prepared.scratch = new (memory) Scratch;
    prepared.captureSignal = SIGRTMAX - 2;
    // Lets a stack overflow on the main thread still be written. Never destroyed: the main thread
    // keeps it while exit() runs the destructors of static objects, maybe on another thread.
    new diag::AlternateSignalStack;

    struct sigaction action = {};
    action.sa_sigaction = WriteCrashDump;
    // Not deferred: a fault inside the writer must reach it again. A signal that is blocked when
    // its fault happens ends the process by that signal instead of the crash's own.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (const int signal : fatalSignals)
        sigaction(signal, &action, nullptr);
    return true;
}

const bool installed = install();

} // namespace

void WriteCrashDump(int signal, siginfo_t* info, void* context)
{
    const pid_t self = currentThreadId();
    pid_t writer = 0;
    if (writerThread.compare_exchange_strong(writer, self)) {
        crashSignal.store(signal);
        prepareWriter();
        if (prepared.dumpPath[0] != '\0')
            writeDumpFile(signal, *info, *static_cast<const ucontext_t*>(context));
        endProcess(signal);
    }
    if (writer != self) {
        waitForProcessEnd();
        endProcess(signal);
    }
    // The writer faulted: its dump is dropped and the process ends as the crash would have ended
    // it. A fatal signal sent from outside meanwhile is no fault; the writer carries on.
    if (isFault(signal, *info)) {
        unlink(prepared.temporaryPath);
        endProcess(crashSignal.load());
    }
}

void setWriterTimeLimit(unsigned seconds)
{
    prepared.writerTimeLimitSeconds = seconds;
}

} // namespace crashdump
