/*
 * Parses /proc/PID/maps text line by line into Mapping records, using a cursor that each helper
 * advances and that never moves past the given end. It then answers questions about the result:
 * which mapping holds an address, whether two mappings name the same file, and which mappings go
 * into the full-memory dump. parseMaps splits the text at newlines and hands each line to
 * parseMapping. The path fields point into the caller's text, which must outlive the mappings.
 */
#include "procmaps.h"

#include <cstring>

namespace crashdump {
namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Steps over the one character `expected`; false (cursor unmoved) when another one, or the end,
// is there.
bool expect(const char*& cursor, const char* end, char expected)
{
    if (cursor == end || *cursor != expected)
        return false;
    ++cursor;
    return true;
}

void skipBlanks(const char*& cursor, const char* end)
{
    while (cursor < end && *cursor == ' ')
        ++cursor;
}

// Steps over one field and the blanks after it.
void skipField(const char*& cursor, const char* end)
{
    while (cursor < end && *cursor != ' ')
        ++cursor;
    skipBlanks(cursor, end);
}

} // namespace

uint64_t parseHex(const char*& cursor, const char* end)
{
    uint64_t value = 0;
    for (; cursor < end && isHexDigit(*cursor); ++cursor) {
        const char c = *cursor;
        // c | 0x20 lowers an upper-case letter, so 'B' becomes 'b' and gives the digit 11.
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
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

bool parseMapping(const char* line, const char* end, Mapping& mapping)
{
    // The slot is cleared first because parseMaps reuses it for the next line when this one is
    // rejected, so no values from an earlier line stay in it.
    mapping = Mapping{};
    const char* cursor = line;
    if (cursor == end || !isHexDigit(*cursor))
        return false;
    mapping.start = parseHex(cursor, end);
    if (!expect(cursor, end, '-') || cursor == end || !isHexDigit(*cursor))
        return false;
    mapping.end = parseHex(cursor, end);
    // An end at or below the start, as in "7000-7000", rejects the line.
    if (!expect(cursor, end, ' ') || mapping.end <= mapping.start)
        return false;
    // The permissions: four characters such as "rw-p".
    if (end - cursor < 4)
        return false;
    // Only the first two permission characters are looked at; the rest of the field is skipped
    // over.
    mapping.readable = cursor[0] == 'r';
    mapping.writable = cursor[1] == 'w';
    // After the permissions the cursor passes, in order, the offset, the device field and the
    // inode, with skipField eating the blanks between them.
    skipField(cursor, end);
    mapping.offset = parseHex(cursor, end);
    skipField(cursor, end);
    skipField(cursor, end); // the device
    mapping.inode = parseDecimal(cursor, end);
    skipBlanks(cursor, end);
    mapping.path = cursor;
    mapping.pathLength = static_cast<size_t>(end - cursor);
    return true;
}

MapsParse parseMaps(const char* text, size_t length, Mapping* mappings, size_t capacity)
{
    MapsParse result{0, 0};
    // The loop stops once the array is full, so completeLength then ends at the last line handled
    // rather than at the end of the text.
    for (size_t lineStart = 0; lineStart < length && result.mappingCount < capacity;) {
        const void* newline = std::memchr(text + lineStart, '\n', length - lineStart);
        if (!newline)
            break;
        const size_t lineEnd = static_cast<size_t>(static_cast<const char*>(newline) - text);
        if (parseMapping(text + lineStart, text + lineEnd, mappings[result.mappingCount]))
            ++result.mappingCount;
        // completeLength moves past every newline, even for a skipped line. For the text "a\nb" it
        // ends at 2, which leaves out the unterminated "b".
        lineStart = result.completeLength = lineEnd + 1;
    }
    return result;
}

const Mapping* findMapping(const Mapping* mappings, size_t count, uint64_t address)
{
    for (size_t i = 0; i < count; ++i) {
        // end is exclusive, so an address equal to one mapping's end belongs to the mapping that
        // starts there.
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
    // Anonymous mappings, which have inode 0 and an empty path, all compare equal to each other.
    return a.inode == b.inode && a.pathLength == b.pathLength &&
           std::memcmp(a.path, b.path, a.pathLength) == 0;
}

bool belongsToFullMemory(const Mapping& mapping, uint64_t excludedStart)
{
    if (!mapping.readable || !mapping.writable)
        return false;
    if (mapping.start == excludedStart)
        return false;
    if (pathStartsWith(mapping, "[vvar]"))
        return false;
    // Of the /dev/ paths, only files under /dev/shm/ and mappings of /dev/zero stay in. Every path
    // outside /dev/ is kept.
    return !pathStartsWith(mapping, "/dev/") || pathStartsWith(mapping, "/dev/shm/") ||
           pathStartsWith(mapping, "/dev/zero");
}

} // namespace crashdump
