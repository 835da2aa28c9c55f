/*
 * Turns the process's mappings into module records: collectModules spans each file from its
 * offset-0 mapping over the following mappings of the same path, describeElf checks the ELF header
 * at that base and takes the load bias from the first PT_LOAD, and noteBuildId scans PT_NOTE
 * segments for the GNU build id. Only modules whose header passes are counted.
 */
#include "elfmodules.h"

#include <cstring>
#include <elf.h>

namespace crashdump {
namespace {

// No real note segment comes near this; a damaged header cannot keep the writer busy.
constexpr size_t maxNotesSize = 64 << 10;

// The build id from the notes at address.
size_t noteBuildId(const ProcessMemory& memory, uint64_t address, uint64_t size, uint8_t* buildId)
{
    uint64_t at = address;
    const uint64_t end = address + (size < maxNotesSize ? size : maxNotesSize);
    while (end - at >= sizeof(Elf64_Nhdr)) {
        Elf64_Nhdr header;
        if (!memory.read(at, header))
            return 0;
        const uint64_t nameAt = at + sizeof header;
        // Name and description are each padded to 4 bytes: a GNU note with a 4-byte name and a
        // 20-byte id has the id at at + 16 and the next note at at + 36.
        const uint64_t descAt = nameAt + ((header.n_namesz + 3ull) & ~3ull);
        const uint64_t next = descAt + ((header.n_descsz + 3ull) & ~3ull);
        // next <= at catches sizes that wrap the address around.
        if (next > end || next <= at)
            return 0;
        char name[4];
        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == sizeof name &&
            header.n_descsz <= maxBuildId && memory.read(nameAt, name) &&
            std::memcmp(name, "GNU", sizeof name) == 0)
            return memory.copy(buildId, descAt, header.n_descsz) == header.n_descsz ? header.n_descsz : 0;
        at = next;
    }
    return 0;
}

} // namespace

bool describeElf(const ProcessMemory& memory, ModuleInfo& module)
{
    Elf64_Ehdr header;
    if (!memory.read(module.base, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr))
        return false;
    const auto programHeader = [&](size_t i, Elf64_Phdr& entry) {
        return memory.read(module.base + header.e_phoff + i * sizeof entry, entry);
    };

    Elf64_Phdr entry;
    uint64_t loadBias = 0;
    bool biasKnown = false;
    for (size_t i = 0; i < header.e_phnum && !biasKnown; ++i) {
        if (!programHeader(i, entry))
            return false;
        if (entry.p_type == PT_LOAD) {
            // The bias maps file virtual addresses onto the mapping: a first PT_LOAD with p_vaddr
            // 0x400000 and p_offset 0, mapped at base 0x400000, gives bias 0.
            loadBias = module.base - (entry.p_vaddr - entry.p_offset);
            biasKnown = true;
        }
    }
    // Stops at the first note yielding a build id; without a PT_LOAD no notes are read, yet the
    // image still counts.
    for (size_t i = 0; i < header.e_phnum && biasKnown && module.buildIdLength == 0; ++i) {
        if (programHeader(i, entry) && entry.p_type == PT_NOTE)
            module.buildIdLength =
                noteBuildId(memory, loadBias + entry.p_vaddr, entry.p_filesz, module.buildId);
    }
    return true;
}

size_t collectModules(const ProcessMemory& memory, const Mapping* mappings, size_t mappingCount,
                      ModuleInfo* modules, size_t capacity)
{
    size_t moduleCount = 0;
    for (size_t i = 0; i < mappingCount && moduleCount < capacity; ++i) {
        const Mapping& first = mappings[i];
        if (first.offset != 0 || first.pathLength == 0 || first.path[0] != '/')
            continue;
        ModuleInfo& module = modules[moduleCount];
        // Reset each time, since a slot whose ELF check fails is reused for the next candidate.
        module = ModuleInfo{};
        module.base = first.start;
        module.end = first.end;
        // The path is not copied; modules point into the mappings, which must outlive them.
        module.path = first.path;
        module.pathLength = first.pathLength;
        for (size_t j = i + 1; j < mappingCount && samePath(first, mappings[j]); ++j)
            module.end = mappings[j].end;
        if (describeElf(memory, module))
            ++moduleCount;
    }
    return moduleCount;
}

} // namespace crashdump
