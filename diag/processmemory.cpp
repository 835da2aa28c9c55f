/*
 * Copies bytes out of the process's own address space through process_vm_readv, in batches of up
 * to 64 pieces that each stay within one page, and stops at the first short read so that the
 * returned count ends where readable memory ends.
 */
#include "processmemory.h"

#include <cerrno>
#include <sys/uio.h>
#include <unistd.h>

namespace crashdump {

size_t ProcessMemory::copy(void* to, uint64_t from, size_t size) const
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
            // These are the bytes left in the page that holds `at`. With a 4096-byte page and at =
            // 0x1ff0 that is 16, so the next piece starts on a page boundary.
            const uint64_t toPageEnd = pageSize_ - at % pageSize_;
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
        // A short or failed batch means one of its pieces could not be read. The bytes copied
        // before that piece are kept and the loop stops, so nothing after the gap is tried.
        if (got != static_cast<ssize_t>(batch))
            break;
    }
    return copied;
}

} // namespace crashdump
