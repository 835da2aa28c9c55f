#include "signalstack.h"

#include <csignal>
#include <cstddef>
#include <sys/mman.h>
#include <unistd.h>

namespace diag {
namespace {

// Room for the kernel's signal frame (a few KiB with the larger vector registers) and for the
// crash dump writer, which copies thread contexts on its stack.
constexpr size_t stackSize = 256 << 10;

size_t pageSize()
{
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

bool hasAlternateStack()
{
    stack_t current{};
    return sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
}

} // namespace

AlternateSignalStack::AlternateSignalStack()
{
    if (hasAlternateStack())
        return;
    // The lowest page stays inaccessible: a handler that outgrows the stack faults there instead
    // of writing over whatever lies below.
    const size_t guard = pageSize();
    void* mapping = mmap(nullptr, guard + stackSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                         -1, 0);
    if (mapping == MAP_FAILED)
        return;
    char* stack = static_cast<char*>(mapping) + guard;
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = stackSize;
    if (mprotect(stack, stackSize, PROT_READ | PROT_WRITE) != 0 || sigaltstack(&alternate, nullptr) != 0) {
        munmap(mapping, guard + stackSize);
        return;
    }
    mapping_ = mapping;
}

AlternateSignalStack::~AlternateSignalStack()
{
    if (!mapping_)
        return;
    stack_t disabled{};
    disabled.ss_flags = SS_DISABLE;
    sigaltstack(&disabled, nullptr);
    munmap(mapping_, pageSize() + stackSize);
}

} // namespace diag
