#include "signalstack.h"

#include <csignal>
#include <cstddef>
#include <mutex>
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

// Stacks of threads that have ended, kept for the next threads: every page call starts a thread,
// and mapping a stack and unmapping it again (which interrupts every core the program runs on)
// would cost each call more than the rest of its way through the program.
constexpr int keptLimit = 8;
std::mutex keptMutex;
void* kept[keptLimit];
int keptCount = 0;

// A mapping of guard page and stack, the stack readable and writable; null without memory for it.
void* takeMapping()
{
    {
        const std::lock_guard<std::mutex> lock(keptMutex);
        if (keptCount > 0)
            return kept[--keptCount];
    }
    // The lowest page stays inaccessible: a handler that outgrows the stack faults there instead
    // of writing over whatever lies below.
    const size_t guard = pageSize();
    void* mapping = mmap(nullptr, guard + stackSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                         -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    if (mprotect(static_cast<char*>(mapping) + guard, stackSize, PROT_READ | PROT_WRITE) != 0) {
        munmap(mapping, guard + stackSize);
        return nullptr;
    }
    return mapping;
}

void giveBackMapping(void* mapping)
{
    {
        const std::lock_guard<std::mutex> lock(keptMutex);
        if (keptCount < keptLimit) {
            kept[keptCount++] = mapping;
            return;
        }
    }
    munmap(mapping, pageSize() + stackSize);
}

} // namespace

AlternateSignalStack::AlternateSignalStack()
{
    if (hasAlternateStack())
        return;
    void* mapping = takeMapping();
    if (!mapping)
        return;
    stack_t alternate{};
    alternate.ss_sp = static_cast<char*>(mapping) + pageSize();
    alternate.ss_size = stackSize;
    if (sigaltstack(&alternate, nullptr) != 0) {
        giveBackMapping(mapping);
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
    giveBackMapping(mapping_);
}

} // namespace diag
