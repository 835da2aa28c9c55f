#pragma once
// The modules of the process: the ELF files mapped into it, each with the build id that lets a
// debugger match it to its file on disk. Found from the parsed maps and the ELF headers in the
// process's memory, read through ProcessMemory only, so a damaged or truncated header cannot
// fault the crash handler. Async-signal-safe; allocates nothing.

#include "minidumpformat.h"
#include "procmaps.h"
#include "processmemory.h"

#include <cstddef>
#include <cstdint>

namespace crashdump {

constexpr size_t maxBuildId = 64;

struct ModuleInfo {
    uint64_t base;
    uint64_t end;
    const char* path;
    size_t pathLength;
    uint8_t buildId[maxBuildId];
    size_t buildIdLength;
    // Filled in by the module list's writer.
    uint32_t nameRva;
    Location codeViewRecord;
};

// Checks the ELF image at module.base and finds its build id (none is no failure); false when
// there is no readable 64-bit ELF header with program headers of the expected size.
bool describeElf(const ProcessMemory& memory, ModuleInfo& module);

// A module starts at the mapping of its file's offset 0 and spans the adjacent mappings of the
// same file; fills modules[0..capacity) and returns the count.
size_t collectModules(const ProcessMemory& memory, const Mapping* mappings, size_t mappingCount,
                      ModuleInfo* modules, size_t capacity);

} // namespace crashdump
