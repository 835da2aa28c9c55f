#pragma once
// The streams of the dump, each written by one function from what the crash handler gathered:
// the threads with their registers and stacks, the exception, the system, the modules and the
// full memory. Each takes what it writes as arguments and returns where it put it.
// Async-signal-safe; allocates nothing.

#include "dumpfile.h"
#include "elfmodules.h"
#include "minidumpformat.h"
#include "procmaps.h"

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <sys/utsname.h>
#include <ucontext.h>

namespace crashdump {

enum CaptureState : int { requested = 1, captured, abandoned };

// A thread of the process: the crashing one first, then the others. Only captured threads, whose
// registers are known, go into the dump.
struct ThreadRecord {
    pid_t tid;
    std::atomic<int> state;
    Context context;
    Location contextLocation;
    MemoryDescriptor stack;
};

// What the system info stream says, taken when the writer is installed.
struct SystemFacts {
    char description[sizeof(utsname)]; // uname's fields, blank-separated
    uint32_t kernelVersion[3];
    uint8_t processorCount;
};

Context contextOf(const ucontext_t& uc);

// A fault of the program itself, as opposed to a fatal signal sent to it.
bool isFault(int signal, const siginfo_t& info);

// Each captured thread's context and stack (from below the red zone up to the top of its mapping);
// fills in their locations for the thread and memory lists.
void writeContextsAndStacks(DumpFile& file, ThreadRecord* threads, size_t count,
                            const Mapping* mappings, size_t mappingCount);
Location writeThreadList(DumpFile& file, const ThreadRecord* threads, size_t count);
Location writeMemoryList(DumpFile& file, const ThreadRecord* threads, size_t count);

Location writeSystemInfo(DumpFile& file, const SystemFacts& system);
Location writeException(DumpFile& file, int signal, const siginfo_t& info, const ThreadRecord& crashing);
Location writeModuleList(DumpFile& file, ModuleInfo* modules, size_t count);

// Every mapping of belongsToFullMemory. Written last: its data may pass the 4 GiB that 32-bit
// offsets can reach.
Location writeFullMemory(DumpFile& file, const Mapping* mappings, size_t count, uint64_t excludedStart);

} // namespace crashdump
