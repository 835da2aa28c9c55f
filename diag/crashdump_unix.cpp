#include "crashdump.h"

#include "installation.h"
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
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

// The handler runs after the process has been damaged, possibly on the alternate signal stack,
// with the heap and any lock in an unknown state. It therefore allocates nothing, uses only
// system calls that are safe in a signal handler, and keeps its working storage in memory that
// the installer set aside. It reads the process's memory only through the kernel (copyFromProcess),
// which reports a page it cannot read where a plain read would fault inside the handler.
// Everything it does is bounded in time: a thread that does not answer is left out, and a writer
// that hangs is ended by an alarm. The dump is written under a temporary name and renamed into
// place only when whole, so a writer cut short never replaces the previous dump.

namespace crashdump {
namespace {

// ---------------------------------------------------------------------------------------------
// The minidump format: little-endian structures, 4-byte packed as the format defines them.

#pragma pack(push, 4)

struct Location {
    uint32_t dataSize;
    uint32_t rva;
};

struct Header {
    uint32_t signature;
    uint32_t version;
    uint32_t streamCount;
    uint32_t streamDirectoryRva;
    uint32_t checksum;
    uint32_t timeDateStamp;
    uint64_t flags;
};

struct DirectoryEntry {
    uint32_t streamType;
    Location location;
};

struct MemoryDescriptor {
    uint64_t start;
    Location memory;
};

struct MemoryDescriptor64 {
    uint64_t start;
    uint64_t size;
};

struct Thread {
    uint32_t threadId;
    uint32_t suspendCount;
    uint32_t priorityClass;
    uint32_t priority;
    uint64_t teb;
    MemoryDescriptor stack;
    Location context;
};

struct ExceptionStream {
    uint32_t threadId;
    uint32_t alignment;
    uint32_t code;
    uint32_t flags;
    uint64_t nestedRecord;
    uint64_t address;
    uint32_t parameterCount;
    uint32_t unusedAlignment;
    uint64_t parameters[15];
    Location context;
};

struct SystemInfo {
    uint16_t processorArchitecture;
    uint16_t processorLevel;
    uint16_t processorRevision;
    uint8_t processorCount;
    uint8_t productType;
    uint32_t majorVersion;
    uint32_t minorVersion;
    uint32_t buildNumber;
    uint32_t platformId;
    uint32_t csdVersionRva;
    uint16_t suiteMask;
    uint16_t reserved;
    uint32_t cpuInformation[6];
};

struct Module {
    uint64_t base;
    uint32_t size;
    uint32_t checksum;
    uint32_t timeDateStamp;
    uint32_t nameRva;
    uint32_t versionInfo[13];
    Location codeViewRecord;
    Location miscRecord;
    uint64_t reserved0;
    uint64_t reserved1;
};

// The x86-64 thread context in the layout of the Windows CONTEXT structure.
struct Context {
    uint64_t parameterHome[6];
    uint32_t contextFlags;
    uint32_t mxcsr;
    uint16_t cs, ds, es, fs, gs, ss;
    uint32_t eflags;
    uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
    uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
    uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    uint64_t rip;
    uint8_t fxsave[512];
    uint8_t vectorRegisters[26 * 16];
    uint64_t vectorControl;
    uint64_t debugControl;
    uint64_t lastBranchToRip, lastBranchFromRip, lastExceptionToRip, lastExceptionFromRip;
};

#pragma pack(pop)

static_assert(sizeof(Header) == 32);
static_assert(sizeof(DirectoryEntry) == 12);
static_assert(sizeof(MemoryDescriptor) == 16);
static_assert(sizeof(MemoryDescriptor64) == 16);
static_assert(sizeof(Thread) == 48);
static_assert(sizeof(ExceptionStream) == 168);
static_assert(sizeof(SystemInfo) == 56);
static_assert(sizeof(Module) == 108);
static_assert(sizeof(Context) == 1232);
static_assert(offsetof(Context, contextFlags) == 0x30);
static_assert(offsetof(Context, rax) == 0x78);
static_assert(offsetof(Context, rip) == 0xf8);
static_assert(offsetof(Context, fxsave) == 0x100);

constexpr uint32_t minidumpSignature = 0x504d444d; // "MDMP"
constexpr uint32_t minidumpVersion = 0xa793;

enum StreamType : uint32_t {
    threadListStream = 3,
    moduleListStream = 4,
    memoryListStream = 5,
    exceptionStream = 6,
    systemInfoStream = 7,
    memory64ListStream = 9,
    linuxProcStatusStream = 0x47670004,
    linuxMapsStream = 0x47670009,
};
constexpr uint32_t streamCount = 8;

constexpr uint16_t architectureAmd64 = 9;
constexpr uint32_t platformLinux = 0x8201;
constexpr uint32_t contextAmd64Full = 0x0010000b; // control, integer and floating point
constexpr uint32_t elfBuildIdSignature = 0x4270454c; // "LEpB"

// ---------------------------------------------------------------------------------------------
// What the installer prepares for the handler.

constexpr size_t maxMappings = 16384;
constexpr size_t maxThreads = 2048;
constexpr size_t directoryCapacity = 64 << 10;
constexpr size_t maxModules = 4096;
constexpr size_t maxBuildId = 64;
constexpr size_t maxNotesSize = 64 << 10;
constexpr size_t mapsCapacity = 8 << 20;
constexpr size_t statusCapacity = 64 << 10;
constexpr size_t outputCapacity = 64 << 10;
constexpr size_t stackCap = 32 << 20;
constexpr size_t redZone = 128;
constexpr unsigned captureTimeLimitMilliseconds = 2000;

struct Mapping {
    uint64_t start;
    uint64_t end;
    uint64_t offset;
    uint64_t inode;
    bool readable;
    bool writable;
    const char* path;
    size_t pathLength;
};

struct ModuleInfo {
    uint64_t base;
    uint64_t end;
    const char* path;
    size_t pathLength;
    uint8_t buildId[maxBuildId];
    size_t buildIdLength;
    uint32_t nameRva;
    Location codeViewRecord;
};

enum CaptureState : int { requested = 1, captured, abandoned };

// A thread of the process: the crashing one first, then the others in the order of
// /proc/self/task. Only captured threads, whose registers are known, go into the dump.
struct ThreadRecord {
    pid_t tid;
    std::atomic<int> state;
    Context context;
    Location contextLocation;
    MemoryDescriptor stack;
};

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

char dumpPath[PATH_MAX + sizeof("/Error.dmp")];
char temporaryPath[PATH_MAX + sizeof("/Error.dmp.tmp")];
unsigned writerTimeLimitSeconds = 120;
char systemDescription[sizeof(utsname)];
uint32_t kernelVersion[3];
uint8_t processorCount;
uint64_t pageSize;
Scratch* scratch;

// The thread that writes the dump; any other thread that crashes meanwhile waits for it.
std::atomic<pid_t> writerThread{0};
// The signal that made the writer start: the process ends by it, also when the writer faults.
std::atomic<int> crashSignal{0};
// How many of scratch->threads the writer has filled in.
std::atomic<size_t> threadCount{0};
// Asks the other threads for their registers; chosen at installation, taken over only in a crash.
int captureSignal;

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

pid_t currentThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// The fault-safe copy: copies size bytes from the process's own memory at address `from` and
// returns how many came before the first page that cannot be read (unmapped, unreadable, or a
// file mapping beyond the end of its file, where memcpy would raise SIGBUS).
size_t copyFromProcess(void* to, uint64_t from, size_t size)
{
    // One piece per page, as the kernel counts a partial copy in whole pieces only.
    constexpr size_t maxPieces = 64;
    iovec pieces[maxPieces];
    size_t copied = 0;
    while (copied < size) {
        size_t count = 0;
        size_t batch = 0;
        while (count < maxPieces && copied + batch < size) {
            const uint64_t at = from + copied + batch;
            const uint64_t toPageEnd = pageSize - at % pageSize;
            const size_t length = size - copied - batch < toPageEnd ? size - copied - batch : toPageEnd;
            pieces[count++] = iovec{reinterpret_cast<void*>(at), length};
            batch += length;
        }
        const iovec local{static_cast<char*>(to) + copied, batch};
        const ssize_t got = process_vm_readv(getpid(), &local, 1, pieces, count, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got > 0)
            copied += static_cast<size_t>(got);
        if (got != static_cast<ssize_t>(batch))
            break;
    }
    return copied;
}

template <typename T>
bool readFromProcess(uint64_t address, T& value)
{
    return copyFromProcess(&value, address, sizeof value) == sizeof value;
}

// ---------------------------------------------------------------------------------------------
// The dump file: appends with a buffer, and knows the offset of everything it wrote.

class DumpFile {
public:
    explicit DumpFile(int fd) : fd_(fd) {}

    uint64_t offset() const { return offset_ + filled_; }

    Location append(const void* data, size_t size)
    {
        const Location where{static_cast<uint32_t>(size), static_cast<uint32_t>(offset())};
        const char* bytes = static_cast<const char*>(data);
        while (size > 0) {
            if (filled_ == outputCapacity)
                flush();
            const size_t part = size < outputCapacity - filled_ ? size : outputCapacity - filled_;
            std::memcpy(scratch->output + filled_, bytes, part);
            filled_ += part;
            bytes += part;
            size -= part;
        }
        return where;
    }

    // A minidump string: byte length, then UTF-16 with a terminating zero.
    uint32_t appendString(const char* utf8, size_t length)
    {
        const uint32_t rva = static_cast<uint32_t>(offset());
        uint32_t byteLength = 0;
        forEachUtf16Unit(utf8, length, [&](uint16_t) { byteLength += 2; });
        append(&byteLength, sizeof byteLength);
        forEachUtf16Unit(utf8, length, [&](uint16_t unit) { append(&unit, sizeof unit); });
        const uint16_t terminator = 0;
        append(&terminator, sizeof terminator);
        return rva;
    }

    // Copies live memory of the process. Pages that cannot be read (unmapped meanwhile, a file
    // mapping beyond its end) are written as zeros, so every later offset stays right.
    void appendMemory(uint64_t start, uint64_t size)
    {
        while (size > 0 && !failed_) {
            if (filled_ == outputCapacity)
                flush();
            const size_t room = size < outputCapacity - filled_ ? size : outputCapacity - filled_;
            char* buffer = scratch->output + filled_;
            size_t part = copyFromProcess(buffer, start, room);
            if (part < room) {
                const uint64_t toPageEnd = pageSize - (start + part) % pageSize;
                const size_t unreadable = room - part < toPageEnd ? room - part : toPageEnd;
                std::memset(buffer + part, 0, unreadable);
                part += unreadable;
            }
            filled_ += part;
            start += part;
            size -= part;
        }
    }

    void writeAt(uint64_t position, const void* data, size_t size)
    {
        flush();
        if (failed_ || lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
            failed_ = true;
            return;
        }
        writeAll(static_cast<const char*>(data), size);
    }

    void flush()
    {
        writeAll(scratch->output, filled_);
        offset_ += filled_;
        filled_ = 0;
    }

    // True when everything appended so far is in the file.
    bool whole()
    {
        flush();
        return !failed_;
    }

private:
    template <typename Sink>
    static void forEachUtf16Unit(const char* utf8, size_t length, Sink sink)
    {
        size_t i = 0;
        while (i < length) {
            uint32_t codePoint = decodeUtf8(utf8, length, i);
            if (codePoint >= 0x10000) {
                codePoint -= 0x10000;
                sink(static_cast<uint16_t>(0xd800 + (codePoint >> 10)));
                sink(static_cast<uint16_t>(0xdc00 + (codePoint & 0x3ff)));
            } else {
                sink(static_cast<uint16_t>(codePoint));
            }
        }
    }

    // Decodes one code point at i and advances i; a malformed sequence becomes U+FFFD.
    static uint32_t decodeUtf8(const char* text, size_t length, size_t& i)
    {
        const auto byte = [&](size_t at) { return static_cast<uint8_t>(text[at]); };
        const uint8_t lead = byte(i++);
        if (lead < 0x80)
            return lead;
        const int continuations = lead >= 0xf0 && lead < 0xf8 ? 3
                                  : lead >= 0xe0           ? 2
                                  : lead >= 0xc2 && lead < 0xe0 ? 1
                                                           : -1;
        if (continuations < 0 || i + static_cast<size_t>(continuations) > length)
            return 0xfffd;
        uint32_t codePoint = lead & (0x3f >> continuations);
        for (int k = 0; k < continuations; ++k) {
            if ((byte(i) & 0xc0) != 0x80)
                return 0xfffd;
            codePoint = (codePoint << 6) | (byte(i++) & 0x3f);
        }
        return codePoint > 0x10ffff ? 0xfffd : codePoint;
    }

    void writeAll(const char* data, size_t size)
    {
        while (size > 0 && !failed_) {
            const ssize_t written = write(fd_, data, size);
            if (written > 0) {
                data += written;
                size -= static_cast<size_t>(written);
            } else if (written == 0 || errno != EINTR) {
                failed_ = true;
            }
        }
    }

    int fd_;
    uint64_t offset_ = 0;
    size_t filled_ = 0;
    bool failed_ = false;
};

// ---------------------------------------------------------------------------------------------
// The process's mappings, read from /proc/self/maps at the time of the crash.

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

uint64_t parseHex(const char*& cursor, const char* end)
{
    uint64_t value = 0;
    for (; cursor < end; ++cursor) {
        const char c = *cursor;
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0)
            break;
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    return value;
}

uint64_t parseDecimal(const char*& cursor, const char* end)
{
    uint64_t value = 0;
    for (; cursor < end && *cursor >= '0' && *cursor <= '9'; ++cursor)
        value = value * 10 + static_cast<uint64_t>(*cursor - '0');
    return value;
}

void skipField(const char*& cursor, const char* end)
{
    while (cursor < end && *cursor != ' ')
        ++cursor;
    while (cursor < end && *cursor == ' ')
        ++cursor;
}

// One line: "start-end perms offset major:minor inode   path".
Mapping parseMapping(const char* line, const char* end)
{
    Mapping mapping{};
    const char* cursor = line;
    mapping.start = parseHex(cursor, end);
    ++cursor;
    mapping.end = parseHex(cursor, end);
    ++cursor;
    mapping.readable = cursor < end && *cursor == 'r';
    mapping.writable = cursor + 1 < end && cursor[1] == 'w';
    skipField(cursor, end);
    mapping.offset = parseHex(cursor, end);
    skipField(cursor, end);
    skipField(cursor, end);
    mapping.inode = parseDecimal(cursor, end);
    while (cursor < end && *cursor == ' ')
        ++cursor;
    mapping.path = cursor;
    mapping.pathLength = static_cast<size_t>(end - cursor);
    return mapping;
}

// Returns the length of the text up to its last complete line; fills scratch->mappings.
size_t readMappings(size_t& mappingCount)
{
    const size_t length = readWholeFile("/proc/self/maps", scratch->maps, mapsCapacity);
    mappingCount = 0;
    size_t complete = 0;
    const char* text = scratch->maps;
    for (size_t lineStart = 0; lineStart < length && mappingCount < maxMappings;) {
        const void* newline = std::memchr(text + lineStart, '\n', length - lineStart);
        if (!newline)
            break;
        const size_t lineEnd = static_cast<size_t>(static_cast<const char*>(newline) - text);
        scratch->mappings[mappingCount++] = parseMapping(text + lineStart, text + lineEnd);
        lineStart = complete = lineEnd + 1;
    }
    return complete;
}

const Mapping* findMapping(const Mapping* mappings, size_t count, uint64_t address)
{
    for (size_t i = 0; i < count; ++i) {
        if (mappings[i].start <= address && address < mappings[i].end)
            return &mappings[i];
    }
    return nullptr;
}

bool pathStartsWith(const Mapping& mapping, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    return mapping.pathLength >= length && std::memcmp(mapping.path, prefix, length) == 0;
}

bool samePath(const Mapping& a, const Mapping& b)
{
    return a.inode == b.inode && a.pathLength == b.pathLength &&
           std::memcmp(a.path, b.path, a.pathLength) == 0;
}

// The "full memory": every readable, writable mapping. Device mappings are left out because
// reading them can have effects of its own, and the handler's own scratch because it holds
// nothing of the program.
bool belongsToFullMemory(const Mapping& mapping)
{
    if (!mapping.readable || !mapping.writable)
        return false;
    if (mapping.start == reinterpret_cast<uint64_t>(scratch))
        return false;
    if (pathStartsWith(mapping, "[vvar]"))
        return false;
    return !pathStartsWith(mapping, "/dev/") || pathStartsWith(mapping, "/dev/shm/") ||
           pathStartsWith(mapping, "/dev/zero");
}

// ---------------------------------------------------------------------------------------------
// Modules: the ELF files mapped into the process, with the build id that lets a debugger match
// each one to its file on disk.

// The build id from the notes at address; a note segment longer than any real one is read only
// in part, so a damaged header cannot keep the writer busy.
size_t noteBuildId(uint64_t address, uint64_t size, uint8_t* buildId)
{
    uint64_t at = address;
    const uint64_t end = address + (size < maxNotesSize ? size : maxNotesSize);
    while (end - at >= sizeof(Elf64_Nhdr)) {
        Elf64_Nhdr header;
        if (!readFromProcess(at, header))
            return 0;
        const uint64_t nameAt = at + sizeof header;
        const uint64_t descAt = nameAt + ((header.n_namesz + 3ull) & ~3ull);
        const uint64_t next = descAt + ((header.n_descsz + 3ull) & ~3ull);
        if (next > end || next <= at)
            return 0;
        char name[4];
        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == sizeof name &&
            header.n_descsz <= maxBuildId && readFromProcess(nameAt, name) &&
            std::memcmp(name, "GNU", sizeof name) == 0)
            return copyFromProcess(buildId, descAt, header.n_descsz) == header.n_descsz ? header.n_descsz
                                                                                        : 0;
        at = next;
    }
    return 0;
}

// Reads the ELF header and the program headers of the image at module.base.
bool describeElf(ModuleInfo& module)
{
    Elf64_Ehdr header;
    if (!readFromProcess(module.base, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr))
        return false;
    const auto programHeader = [&](size_t i, Elf64_Phdr& entry) {
        return readFromProcess(module.base + header.e_phoff + i * sizeof entry, entry);
    };

    Elf64_Phdr entry;
    uint64_t loadBias = 0;
    bool biasKnown = false;
    for (size_t i = 0; i < header.e_phnum && !biasKnown; ++i) {
        if (!programHeader(i, entry))
            return false;
        if (entry.p_type == PT_LOAD) {
            loadBias = module.base - (entry.p_vaddr - entry.p_offset);
            biasKnown = true;
        }
    }
    for (size_t i = 0; i < header.e_phnum && biasKnown && module.buildIdLength == 0; ++i) {
        if (programHeader(i, entry) && entry.p_type == PT_NOTE)
            module.buildIdLength = noteBuildId(loadBias + entry.p_vaddr, entry.p_filesz, module.buildId);
    }
    return true;
}

// A module starts at the mapping of its file's offset 0 and spans the adjacent mappings of the
// same file.
size_t collectModules(size_t mappingCount)
{
    const Mapping* mappings = scratch->mappings;
    size_t moduleCount = 0;
    for (size_t i = 0; i < mappingCount && moduleCount < maxModules; ++i) {
        const Mapping& first = mappings[i];
        if (first.offset != 0 || first.pathLength == 0 || first.path[0] != '/')
            continue;
        ModuleInfo& module = scratch->modules[moduleCount];
        module = ModuleInfo{};
        module.base = first.start;
        module.end = first.end;
        module.path = first.path;
        module.pathLength = first.pathLength;
        for (size_t j = i + 1; j < mappingCount && samePath(first, mappings[j]); ++j)
            module.end = mappings[j].end;
        if (describeElf(module))
            ++moduleCount;
    }
    return moduleCount;
}

// ---------------------------------------------------------------------------------------------
// The streams.

Context contextOf(const ucontext_t& uc)
{
    const greg_t* r = uc.uc_mcontext.gregs;
    Context context{};
    context.contextFlags = contextAmd64Full;
    context.rax = static_cast<uint64_t>(r[REG_RAX]);
    context.rcx = static_cast<uint64_t>(r[REG_RCX]);
    context.rdx = static_cast<uint64_t>(r[REG_RDX]);
    context.rbx = static_cast<uint64_t>(r[REG_RBX]);
    context.rsp = static_cast<uint64_t>(r[REG_RSP]);
    context.rbp = static_cast<uint64_t>(r[REG_RBP]);
    context.rsi = static_cast<uint64_t>(r[REG_RSI]);
    context.rdi = static_cast<uint64_t>(r[REG_RDI]);
    context.r8 = static_cast<uint64_t>(r[REG_R8]);
    context.r9 = static_cast<uint64_t>(r[REG_R9]);
    context.r10 = static_cast<uint64_t>(r[REG_R10]);
    context.r11 = static_cast<uint64_t>(r[REG_R11]);
    context.r12 = static_cast<uint64_t>(r[REG_R12]);
    context.r13 = static_cast<uint64_t>(r[REG_R13]);
    context.r14 = static_cast<uint64_t>(r[REG_R14]);
    context.r15 = static_cast<uint64_t>(r[REG_R15]);
    context.rip = static_cast<uint64_t>(r[REG_RIP]);
    context.eflags = static_cast<uint32_t>(r[REG_EFL]);
    // Linux packs cs, gs and fs into one word.
    const auto segments = static_cast<uint64_t>(r[REG_CSGSFS]);
    context.cs = static_cast<uint16_t>(segments);
    context.gs = static_cast<uint16_t>(segments >> 16);
    context.fs = static_cast<uint16_t>(segments >> 32);
    if (uc.uc_mcontext.fpregs) {
        static_assert(sizeof(*uc.uc_mcontext.fpregs) == sizeof(context.fxsave));
        std::memcpy(context.fxsave, uc.uc_mcontext.fpregs, sizeof(context.fxsave));
        context.mxcsr = uc.uc_mcontext.fpregs->mxcsr;
    }
    return context;
}

Location writeSystemInfo(DumpFile& file)
{
    SystemInfo info{};
    info.processorArchitecture = architectureAmd64;
    info.processorCount = processorCount;
    info.majorVersion = kernelVersion[0];
    info.minorVersion = kernelVersion[1];
    info.buildNumber = kernelVersion[2];
    info.platformId = platformLinux;
    info.csdVersionRva = file.appendString(systemDescription, std::strlen(systemDescription));
    return file.append(&info, sizeof info);
}

bool isFault(int signal, const siginfo_t& info)
{
    return (signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE) &&
           info.si_code > 0;
}

// On Linux the exception code is the signal number and the flags are the signal's si_code.
Location writeException(DumpFile& file, int signal, const siginfo_t& info,
                        const ThreadRecord& crashing)
{
    const Context& context = crashing.context;
    ExceptionStream exception{};
    exception.threadId = static_cast<uint32_t>(crashing.tid);
    exception.code = static_cast<uint32_t>(signal);
    exception.flags = static_cast<uint32_t>(info.si_code);
    exception.address =
        isFault(signal, info) ? reinterpret_cast<uint64_t>(info.si_addr) : context.rip;
    exception.context = crashing.contextLocation;
    return file.append(&exception, sizeof exception);
}

// A thread's stack from below the red zone up to the top of its mapping.
MemoryDescriptor writeStack(DumpFile& file, size_t mappingCount, uint64_t stackPointer)
{
    const Mapping* mapping = findMapping(scratch->mappings, mappingCount, stackPointer);
    if (!mapping || !mapping->readable)
        return MemoryDescriptor{stackPointer, Location{0, 0}};
    const uint64_t start =
        stackPointer - mapping->start > redZone ? stackPointer - redZone : mapping->start;
    const uint64_t size = mapping->end - start < stackCap ? mapping->end - start : stackCap;
    const uint32_t rva = static_cast<uint32_t>(file.offset());
    file.appendMemory(start, size);
    return MemoryDescriptor{start, Location{static_cast<uint32_t>(size), rva}};
}

bool isCaptured(const ThreadRecord& thread)
{
    return thread.state.load() == captured;
}

uint32_t capturedThreadCount(size_t count)
{
    uint32_t captures = 0;
    for (size_t i = 0; i < count; ++i)
        captures += isCaptured(scratch->threads[i]) ? 1 : 0;
    return captures;
}

void writeContextsAndStacks(DumpFile& file, size_t count, size_t mappingCount)
{
    for (size_t i = 0; i < count; ++i) {
        ThreadRecord& thread = scratch->threads[i];
        if (isCaptured(thread)) {
            thread.contextLocation = file.append(&thread.context, sizeof thread.context);
            thread.stack = writeStack(file, mappingCount, thread.context.rsp);
        }
    }
}

Location writeThreadList(DumpFile& file, size_t count)
{
    const uint32_t captures = capturedThreadCount(count);
    const Location list = file.append(&captures, sizeof captures);
    for (size_t i = 0; i < count; ++i) {
        const ThreadRecord& record = scratch->threads[i];
        if (isCaptured(record)) {
            Thread thread{};
            thread.threadId = static_cast<uint32_t>(record.tid);
            thread.stack = record.stack;
            thread.context = record.contextLocation;
            file.append(&thread, sizeof thread);
        }
    }
    return Location{static_cast<uint32_t>(sizeof captures + captures * sizeof(Thread)), list.rva};
}

// The stacks once more as a list of their own, as debuggers look for them there first.
Location writeMemoryList(DumpFile& file, size_t count)
{
    const uint32_t captures = capturedThreadCount(count);
    const Location list = file.append(&captures, sizeof captures);
    for (size_t i = 0; i < count; ++i) {
        if (isCaptured(scratch->threads[i]))
            file.append(&scratch->threads[i].stack, sizeof(MemoryDescriptor));
    }
    return Location{static_cast<uint32_t>(sizeof captures + captures * sizeof(MemoryDescriptor)),
                    list.rva};
}

Location writeModuleList(DumpFile& file, size_t moduleCount)
{
    // Names and build-id records first: the module entries point at them.
    for (size_t i = 0; i < moduleCount; ++i) {
        ModuleInfo& module = scratch->modules[i];
        module.nameRva = file.appendString(module.path, module.pathLength);
        if (module.buildIdLength > 0) {
            const Location signature = file.append(&elfBuildIdSignature, sizeof(uint32_t));
            const Location buildId = file.append(module.buildId, module.buildIdLength);
            module.codeViewRecord = Location{signature.dataSize + buildId.dataSize, signature.rva};
        }
    }
    const uint32_t count = static_cast<uint32_t>(moduleCount);
    const Location list = file.append(&count, sizeof count);
    for (size_t i = 0; i < moduleCount; ++i) {
        const ModuleInfo& module = scratch->modules[i];
        Module entry{};
        entry.base = module.base;
        entry.size = static_cast<uint32_t>(module.end - module.base);
        entry.nameRva = module.nameRva;
        entry.codeViewRecord = module.codeViewRecord;
        file.append(&entry, sizeof entry);
    }
    return Location{static_cast<uint32_t>(sizeof count + moduleCount * sizeof(Module)), list.rva};
}

// Written last: its data may pass the 4 GiB that 32-bit offsets can reach.
Location writeFullMemory(DumpFile& file, size_t mappingCount)
{
    const Mapping* mappings = scratch->mappings;
    uint64_t count = 0;
    for (size_t i = 0; i < mappingCount; ++i)
        count += belongsToFullMemory(mappings[i]) ? 1 : 0;

    const uint64_t listSize = 2 * sizeof(uint64_t) + count * sizeof(MemoryDescriptor64);
    const uint64_t dataRva = file.offset() + listSize;
    const Location list = file.append(&count, sizeof count);
    file.append(&dataRva, sizeof dataRva);
    for (size_t i = 0; i < mappingCount; ++i) {
        if (belongsToFullMemory(mappings[i])) {
            const MemoryDescriptor64 range{mappings[i].start, mappings[i].end - mappings[i].start};
            file.append(&range, sizeof range);
        }
    }
    for (size_t i = 0; i < mappingCount; ++i) {
        if (belongsToFullMemory(mappings[i]))
            file.appendMemory(mappings[i].start, mappings[i].end - mappings[i].start);
    }
    return Location{static_cast<uint32_t>(listSize), list.rva};
}

// Writes the whole dump into fd; false when it could not be written whole.
bool writeDump(int fd, int signal, const siginfo_t& info, size_t threads)
{
    size_t mappingCount = 0;
    const size_t mapsLength = readMappings(mappingCount);
    const size_t moduleCount = collectModules(mappingCount);
    const size_t statusLength = readWholeFile("/proc/self/status", scratch->status, statusCapacity);

    DumpFile file(fd);
    DirectoryEntry directory[streamCount] = {};
    const uint64_t directoryRva = sizeof(Header);
    const Header blank{};
    file.append(&blank, sizeof blank);
    file.append(directory, sizeof directory);

    writeContextsAndStacks(file, threads, mappingCount);

    size_t n = 0;
    directory[n++] = {systemInfoStream, writeSystemInfo(file)};
    directory[n++] = {exceptionStream, writeException(file, signal, info, scratch->threads[0])};
    directory[n++] = {threadListStream, writeThreadList(file, threads)};
    directory[n++] = {memoryListStream, writeMemoryList(file, threads)};
    directory[n++] = {moduleListStream, writeModuleList(file, moduleCount)};
    directory[n++] = {linuxMapsStream, file.append(scratch->maps, mapsLength)};
    directory[n++] = {linuxProcStatusStream, file.append(scratch->status, statusLength)};
    directory[n++] = {memory64ListStream, writeFullMemory(file, mappingCount)};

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
    for (unsigned i = 0; i < writerTimeLimitSeconds * 10 + 50; ++i)
        nanosleep(&pause, nullptr);
}

void captureThread(int, siginfo_t*, void* context)
{
    const pid_t self = currentThreadId();
    const size_t count = threadCount.load();
    for (size_t i = 1; i < count; ++i) {
        ThreadRecord& thread = scratch->threads[i];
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
    sigaction(captureSignal, &action, nullptr);
}

// Sends the capture signal to every other thread listed in /proc/self/task.
void requestOtherThreads(pid_t self)
{
    const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    long length;
    while ((length = syscall(SYS_getdents64, fd, scratch->directory, directoryCapacity)) > 0) {
        // Each entry: inode (8 bytes), offset (8), record length (2), type (1), name.
        for (long at = 0; at < length;) {
            uint16_t recordLength;
            std::memcpy(&recordLength, scratch->directory + at + 16, sizeof recordLength);
            const char* name = scratch->directory + at + 19;
            at += recordLength;
            const char* cursor = name;
            const auto tid = static_cast<pid_t>(parseDecimal(cursor, name + std::strlen(name)));
            const size_t index = threadCount.load();
            if (tid <= 0 || tid == self || index == maxThreads)
                continue;
            ThreadRecord& thread = scratch->threads[index];
            thread.tid = tid;
            thread.state.store(requested);
            threadCount.store(index + 1);
            if (syscall(SYS_tgkill, getpid(), tid, captureSignal) != 0)
                thread.state.store(abandoned);
        }
    }
    close(fd);
}

bool allAnswered(size_t count)
{
    for (size_t i = 1; i < count; ++i) {
        if (scratch->threads[i].state.load() == requested)
            return false;
    }
    return true;
}

// Fills scratch->threads with the crashing thread and every other thread that answers in time;
// a thread that blocks the capture signal or does not answer is left out. Returns the count.
size_t gatherThreads(const ucontext_t& uc)
{
    ThreadRecord& crashing = scratch->threads[0];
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
        scratch->threads[i].state.compare_exchange_strong(expected, abandoned);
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
    alarm(writerTimeLimitSeconds);
    action.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &action, nullptr);
}

// A new file that only its owner may read, whatever the umask: the dump holds all writable memory
// of the process. Whatever was planted at the temporary name (a link, a FIFO) is removed, never
// opened.
int createTemporaryDump()
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        unlink(temporaryPath);
        const int fd = open(temporaryPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
    if (!whole || rename(temporaryPath, dumpPath) != 0)
        unlink(temporaryPath);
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
    std::strcpy(dumpPath, dumpDir.c_str());
    std::strcat(dumpPath, "/Error.dmp");
    std::strcpy(temporaryPath, dumpPath);
    std::strcat(temporaryPath, ".tmp");
}

void describeSystem()
{
    utsname system{};
    if (uname(&system) == 0) {
        const char* parts[] = {system.sysname, system.release, system.version, system.machine};
        for (const char* part : parts) {
            if (std::strlen(systemDescription) + std::strlen(part) + 2 > sizeof systemDescription)
                break;
            if (systemDescription[0] != '\0')
                std::strcat(systemDescription, " ");
            std::strcat(systemDescription, part);
        }
        const char* cursor = system.release;
        const char* end = cursor + std::strlen(cursor);
        for (uint32_t& number : kernelVersion) {
            number = static_cast<uint32_t>(parseDecimal(cursor, end));
            if (cursor < end && *cursor == '.')
                ++cursor;
        }
    }
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    processorCount = static_cast<uint8_t>(processors > 0 && processors < 255 ? processors : 255);
    pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

bool install()
{
    locateDumpFile();
    describeSystem();
    void* memory = mmap(nullptr, sizeof(Scratch), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    scratch = new (memory) Scratch;
    captureSignal = SIGRTMAX - 2;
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
        if (dumpPath[0] != '\0')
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
        unlink(temporaryPath);
        endProcess(crashSignal.load());
    }
}

void setWriterTimeLimit(unsigned seconds)
{
    writerTimeLimitSeconds = seconds;
}

} // namespace crashdump
