/*
 * Buffers the minidump writer's output in the caller's memory and writes it with write when full;
 * offset() adds flushed and buffered bytes, so each piece knows its file offset before it goes
 * out. After a failed write, failed_ stays set and later writes are skipped while offsets still
 * advance, so the caller checks once through whole().
 */
#include "dumpfile.h"

#include <cerrno>
#include <cstring>
#include <sys/types.h>
#include <unistd.h>

namespace crashdump {
namespace {

// Decodes one code point at i and advances i; a malformed sequence becomes U+FFFD.
uint32_t decodeUtf8(const char* text, size_t length, size_t& i)
{
    const auto byte = [&](size_t at) { return static_cast<uint8_t>(text[at]); };
    const uint8_t lead = byte(i++);
    if (lead < 0x80)
        return lead;
    // The lead byte sets the sequence length: 0xc2..0xdf takes one continuation byte, 0xe0..0xef
    // two, 0xf0..0xf7 three; 0x80..0xc1 become U+FFFD.
    const int continuations = lead >= 0xf0 && lead < 0xf8       ? 3
                              : lead >= 0xe0                    ? 2
                              : lead >= 0xc2 && lead < 0xe0     ? 1
                                                                : -1;
    // A sequence cut off by the end of the text yields U+FFFD with i just past the lead byte.
    if (continuations < 0 || i + static_cast<size_t>(continuations) > length)
        return 0xfffd;
    // The mask keeps the lead's payload bits (0x1f, 0x0f or 0x07): for 0xc3 0xa9 that gives 0x03,
    // then (0x03 << 6) | 0x29 = 0xe9.
    uint32_t codePoint = lead & (0x3f >> continuations);
    for (int k = 0; k < continuations; ++k) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0xfffd;
        codePoint = (codePoint << 6) | (byte(i++) & 0x3f);
    }
    return codePoint > 0x10ffff ? 0xfffd : codePoint;
}

template <typename Sink>
void forEachUtf16Unit(const char* utf8, size_t length, Sink sink)
{
    size_t i = 0;
    while (i < length) {
        uint32_t codePoint = decodeUtf8(utf8, length, i);
        if (codePoint >= 0x10000) {
            // Code points above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xf600,
            // giving 0xd83d and 0xde00.
            codePoint -= 0x10000;
            sink(static_cast<uint16_t>(0xd800 + (codePoint >> 10)));
            sink(static_cast<uint16_t>(0xdc00 + (codePoint & 0x3ff)));
        } else {
            sink(static_cast<uint16_t>(codePoint));
        }
    }
}

} // namespace

Location DumpFile::append(const void* data, size_t size)
{
    const Location where{static_cast<uint32_t>(size), static_cast<uint32_t>(offset())};
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        if (filled_ == capacity_)
            flush();
        const size_t part = size < capacity_ - filled_ ? size : capacity_ - filled_;
        std::memcpy(buffer_ + filled_, bytes, part);
        filled_ += part;
        bytes += part;
        size -= part;
    }
    return where;
}

uint32_t DumpFile::appendString(const char* utf8, size_t length)
{
    const uint32_t rva = static_cast<uint32_t>(offset());
    uint32_t byteLength = 0;
    // A first pass counts the UTF-16 bytes because the length prefix precedes them; the count
    // leaves out the terminator.
    forEachUtf16Unit(utf8, length, [&](uint16_t) { byteLength += 2; });
    append(&byteLength, sizeof byteLength);
    forEachUtf16Unit(utf8, length, [&](uint16_t unit) { append(&unit, sizeof unit); });
    const uint16_t terminator = 0;
    append(&terminator, sizeof terminator);
    return rva;
}

void DumpFile::appendMemory(uint64_t start, uint64_t size)
{
    const uint64_t pageSize = memory_.pageSize();
    while (size > 0 && !failed_) {
        if (filled_ == capacity_)
            flush();
        const size_t room = size < capacity_ - filled_ ? size : capacity_ - filled_;
        char* buffer = buffer_ + filled_;
        size_t part = memory_.copy(buffer, start, room);
        // A short copy zero-fills the rest of that page and moves on to the next one: with
        // 4096-byte pages, start 0x1000 and 0x200 bytes read, 0xe00 zeros reach 0x2000.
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

void DumpFile::writeAt(uint64_t position, const void* data, size_t size)
{
    // Buffered bytes go out first so they land at their own offsets before the seek moves the file
    // position.
    flush();
    if (failed_ || lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
        failed_ = true;
        return;
    }
    writeAll(static_cast<const char*>(data), size);
}

bool DumpFile::whole()
{
    flush();
    return !failed_;
}

void DumpFile::flush()
{
    writeAll(buffer_, filled_);
    // offset_ advances even after a failed write, so offsets stay what the caller computed.
    offset_ += filled_;
    filled_ = 0;
}

void DumpFile::writeAll(const char* data, size_t size)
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

} // namespace crashdump
