#pragma once
// Reads the process's own memory without the risk of faulting: through the kernel
// (process_vm_readv), which reports a page it cannot read where a plain read would raise SIGSEGV
// or SIGBUS inside the crash handler. Async-signal-safe; allocates nothing.

#include <cstddef>
#include <cstdint>

namespace crashdump {

class ProcessMemory {
public:
    // pageSize: the system's page size, taken before a crash (sysconf is not signal-safe).
    explicit ProcessMemory(uint64_t pageSize) : pageSize_(pageSize) {}

    uint64_t pageSize() const { return pageSize_; }

    // Copies size bytes from address `from` and returns how many came before the first page that
    // cannot be read (unmapped, unreadable, or a file mapping beyond the end of its file).
    size_t copy(void* to, uint64_t from, size_t size) const;

    template <typename T>
    bool read(uint64_t address, T& value) const
    {
        return copy(&value, address, sizeof value) == sizeof value;
    }

private:
    uint64_t pageSize_;
};

} // namespace crashdump
