#pragma once
// The dump file as the stream writers fill it: appends through a buffer that the caller sets
// aside, knows the offset of everything it wrote, and remembers a failed write instead of
// stopping, so the writer's code stays straight. Async-signal-safe; allocates nothing.

#include "minidumpformat.h"
#include "processmemory.h"

#include <cstddef>
#include <cstdint>

namespace crashdump {

class DumpFile {
public:
    DumpFile(int fd, char* buffer, size_t capacity, const ProcessMemory& memory)
        : fd_(fd), buffer_(buffer), capacity_(capacity), memory_(memory)
    {
    }

    uint64_t offset() const { return offset_ + filled_; }

    Location append(const void* data, size_t size);

    // A minidump string: byte length, then UTF-16 with a terminating zero. A malformed UTF-8
    // sequence becomes U+FFFD. Returns its offset.
    uint32_t appendString(const char* utf8, size_t length);

    // Copies live memory of the process. Pages that cannot be read (unmapped meanwhile, a file
    // mapping beyond its end) are written as zeros, so every later offset stays right.
    void appendMemory(uint64_t start, uint64_t size);

    void writeAt(uint64_t position, const void* data, size_t size);

    // True when everything appended so far is in the file.
    bool whole();

private:
    void flush();
    void writeAll(const char* data, size_t size);

    int fd_;
    char* buffer_;
    size_t capacity_;
    const ProcessMemory& memory_;
    uint64_t offset_ = 0;
    size_t filled_ = 0;
    bool failed_ = false;
};

} // namespace crashdump
