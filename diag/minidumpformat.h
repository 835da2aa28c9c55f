/*
 * A Header leads the file and gives the offset of an array of DirectoryEntry records, each naming
 * a StreamType and the Location of its stream; streams and the records inside them refer to one
 * another through further Locations, which are file offsets rather than pointers. The
 * static_asserts pin each structure's size and key Context offsets so the compiler's layout cannot
 * drift from what readers expect.
 */
#pragma once
// The minidump format as the crash dump writer uses it on Linux x86-64: little-endian structures,
// 4-byte packed as the format defines them, and the stream and constant values debuggers read.
// Definitions only; nothing here runs.

#include <cstddef>
#include <cstdint>

namespace crashdump {

#pragma pack(push, 4)

// Size in bytes, then offset from the start of the file; both are 32-bit, so whatever a Location
// names must lie below 4 GiB.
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

// No offset of its own: a 64-bit memory list stores one base offset, and each range's bytes follow
// the previous range's.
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

// With 4-byte packing: base and five 32-bit fields make 28 bytes, versionInfo 52 more, the two
// Locations 16 and the reserved words 16, so 108; at 8-byte alignment it would pad to 112.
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
    // Offsets run: parameterHome 48 bytes, flags and mxcsr to 56, six segment words to 68, eflags
    // to 72, six debug registers to 0x78 where rax begins, sixteen general registers to rip at
    // 0xf8.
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
// Equals the eight stream types listed above.
constexpr uint32_t streamCount = 8;

constexpr uint16_t architectureAmd64 = 9;
constexpr uint32_t platformLinux = 0x8201;
constexpr uint32_t contextAmd64Full = 0x0010000b; // control, integer and floating point
constexpr uint32_t elfBuildIdSignature = 0x4270454c; // "LEpB"

} // namespace crashdump
