#pragma once
// The process's mappings as /proc/PID/maps lists them, one line each:
//
//     start-end perms offset major:minor inode   path
//
// The parser takes the bytes of the file and fills a caller's array; it allocates nothing, keeps
// no state and is async-signal-safe, so the crash handler can run it on what it read at the time
// of the crash. It never reads outside the text it is given: the kernel writes no empty or broken
// line, but a line cut short or garbled is skipped, not trusted.

#include <cstddef>
#include <cstdint>

namespace crashdump {

struct Mapping {
    uint64_t start;
    uint64_t end;
    uint64_t offset;
    uint64_t inode;
    bool readable;
    bool writable;
    // The rest of the line after the inode and its padding, as the kernel wrote it: blanks inside
    // a file name kept, " (deleted)" after the name of a file removed meanwhile; empty for an
    // anonymous mapping. Points into the parsed text.
    const char* path;
    size_t pathLength;
};

struct MapsParse {
    size_t mappingCount;
    // The length of the text up to the end of its last complete line: a last line without its
    // newline may have been cut off by the reader's buffer and is left out.
    size_t completeLength;
};

// Parses the complete lines of text into mappings[0..capacity); lines that are not a mapping
// (empty, cut short, start not below end) are skipped.
MapsParse parseMaps(const char* text, size_t length, Mapping* mappings, size_t capacity);

// Parses one line without its newline; false when it is not a mapping.
bool parseMapping(const char* line, const char* end, Mapping& mapping);

// Numbers at cursor, which is advanced past them; 0 when there are no digits.
uint64_t parseHex(const char*& cursor, const char* end);
uint64_t parseDecimal(const char*& cursor, const char* end);

const Mapping* findMapping(const Mapping* mappings, size_t count, uint64_t address);
bool pathStartsWith(const Mapping& mapping, const char* prefix);
bool samePath(const Mapping& a, const Mapping& b);

// Whether a mapping is part of the dump's "full memory": every readable, writable mapping except
// device mappings, whose reading can have effects of its own, the kernel's [vvar], and the
// mapping that starts at `excludedStart` (the crash handler's own working storage).
bool belongsToFullMemory(const Mapping& mapping, uint64_t excludedStart);

} // namespace crashdump
