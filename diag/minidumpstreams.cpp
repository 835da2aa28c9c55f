/*
 * Writes the minidump streams through DumpFile from data gathered earlier: thread records with
 * captured contexts, modules, mappings and system facts. Each writer appends its data and returns
 * the Location a directory entry needs. writeContextsAndStacks must run first, because the thread
 * list, memory list and exception stream copy the context and stack Locations it stores in each
 * ThreadRecord. Only threads whose state reads captured enter the thread and memory lists, and
 * their count prefixes use that same test.
 */
#include "minidumpstreams.h"

#include <cstring>

namespace crashdump {
namespace {

// Below the stack pointer: the x86-64 red zone, which a leaf function uses without moving it.
constexpr uint64_t redZone = 128;
// Caps each stack copy at 32 MiB, which also keeps its size within a Location's 32-bit field.
constexpr uint64_t stackCap = 32 << 20;

bool isCaptured(const ThreadRecord& thread)
{
    return thread.state.load() == captured;
}

uint32_t capturedThreadCount(const ThreadRecord* threads, size_t count)
{
    uint32_t captures = 0;
    for (size_t i = 0; i < count; ++i)
        captures += isCaptured(threads[i]) ? 1 : 0;
    return captures;
}

MemoryDescriptor writeStack(DumpFile& file, const Mapping* mappings, size_t mappingCount,
                            uint64_t stackPointer)
{
    const Mapping* mapping = findMapping(mappings, mappingCount, stackPointer);
    if (!mapping || !mapping->readable)
        return MemoryDescriptor{stackPointer, Location{0, 0}};
    // The copy starts 128 bytes below the stack pointer, or at the mapping's start when less room
    // is left: sp 0x7040 in a mapping from 0x7000 starts at 0x7000; it runs to the mapping's end
    // unless the cap comes first.
    const uint64_t start =
        stackPointer - mapping->start > redZone ? stackPointer - redZone : mapping->start;
    const uint64_t size = mapping->end - start < stackCap ? mapping->end - start : stackCap;
    const uint32_t rva = static_cast<uint32_t>(file.offset());
    file.appendMemory(start, size);
    return MemoryDescriptor{start, Location{static_cast<uint32_t>(size), rva}};
}

} // namespace

Context contextOf(const ucontext_t& uc)
{
    const greg_t* r = uc.uc_mcontext.gregs;
    Context context{};
    context.contextFlags = contextAmd64Full;
    context.rax = static_cast<uint64_t>(r[REG_RAX]);
    context.rcx = static_cast<uint64_t>(r[REG_RCX]);
    context.rdx = static_cast<uint64_t>(r[REG_RDX]);
    context.rbx = static_cast<uint64_t>(r[REG_RBX]);
    context.rsp = static_cast<uint64_t>(r[REG_RSP]);
    context.rbp = static_cast<uint64_t>(r[REG_RBP]);
    context.rsi = static_cast<uint64_t>(r[REG_RSI]);
    context.rdi = static_cast<uint64_t>(r[REG_RDI]);
    context.r8 = static_cast<uint64_t>(r[REG_R8]);
    context.r9 = static_cast<uint64_t>(r[REG_R9]);
    context.r10 = static_cast<uint64_t>(r[REG_R10]);
    context.r11 = static_cast<uint64_t>(r[REG_R11]);
    context.r12 = static_cast<uint64_t>(r[REG_R12]);
    context.r13 = static_cast<uint64_t>(r[REG_R13]);
    context.r14 = static_cast<uint64_t>(r[REG_R14]);
    context.r15 = static_cast<uint64_t>(r[REG_R15]);
    context.rip = static_cast<uint64_t>(r[REG_RIP]);
    context.eflags = static_cast<uint32_t>(r[REG_EFL]);
    // Linux packs cs, gs and fs into one word.
    const auto segments = static_cast<uint64_t>(r[REG_CSGSFS]);
    // Bits 0-15 give cs, 16-31 gs and 32-47 fs; ds, es and ss stay zero.
    context.cs = static_cast<uint16_t>(segments);
    context.gs = static_cast<uint16_t>(segments >> 16);
    context.fs = static_cast<uint16_t>(segments >> 32);
    // fpregs can be null, leaving the floating-point area and mxcsr zero; otherwise it points at a
    // 512-byte fxsave image, copied whole.
    if (uc.uc_mcontext.fpregs) {
        static_assert(sizeof(*uc.uc_mcontext.fpregs) == sizeof(context.fxsave));
        std::memcpy(context.fxsave, uc.uc_mcontext.fpregs, sizeof(context.fxsave));
        context.mxcsr = uc.uc_mcontext.fpregs->mxcsr;
    }
    return context;
}

bool isFault(int signal, const siginfo_t& info)
{
    // si_code above zero marks a signal the kernel raised for an instruction, where si_addr holds
    // the faulting address; one sent by kill has none.
    return (signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE) &&
           info.si_code > 0;
}

void writeContextsAndStacks(DumpFile& file, ThreadRecord* threads, size_t count,
                            const Mapping* mappings, size_t mappingCount)
{
    for (size_t i = 0; i < count; ++i) {
        ThreadRecord& thread = threads[i];
        if (isCaptured(thread)) {
            thread.contextLocation = file.append(&thread.context, sizeof thread.context);
            thread.stack = writeStack(file, mappings, mappingCount, thread.context.rsp);
        }
    }
}

Location writeThreadList(DumpFile& file, const ThreadRecord* threads, size_t count)
{
    const uint32_t captures = capturedThreadCount(threads, count);
    const Location list = file.append(&captures, sizeof captures);
    for (size_t i = 0; i < count; ++i) {
        const ThreadRecord& record = threads[i];
        if (isCaptured(record)) {
            Thread thread{};
            thread.threadId = static_cast<uint32_t>(record.tid);
            thread.stack = record.stack;
            thread.context = record.contextLocation;
            file.append(&thread, sizeof thread);
        }
    }
    // Size follows from the count: 4 + captures × 48 bytes, at the count's offset.
    return Location{static_cast<uint32_t>(sizeof captures + captures * sizeof(Thread)), list.rva};
}

// The stacks once more as a list of their own, as debuggers look for them there first.
Location writeMemoryList(DumpFile& file, const ThreadRecord* threads, size_t count)
{
    const uint32_t captures = capturedThreadCount(threads, count);
    const Location list = file.append(&captures, sizeof captures);
    for (size_t i = 0; i < count; ++i) {
        if (isCaptured(threads[i]))
            file.append(&threads[i].stack, sizeof(MemoryDescriptor));
    }
    return Location{static_cast<uint32_t>(sizeof captures + captures * sizeof(MemoryDescriptor)),
                    list.rva};
}

Location writeSystemInfo(DumpFile& file, const SystemFacts& system)
{
    SystemInfo info{};
    info.processorArchitecture = architectureAmd64;
    info.processorCount = system.processorCount;
    info.majorVersion = system.kernelVersion[0];
    info.minorVersion = system.kernelVersion[1];
    info.buildNumber = system.kernelVersion[2];
    info.platformId = platformLinux;
    // The description goes first so its offset can be stored in the structure; the returned
    // Location covers the structure only.
    info.csdVersionRva = file.appendString(system.description, std::strlen(system.description));
    return file.append(&info, sizeof info);
}

// On Linux the exception code is the signal number and the flags are the signal's si_code.
Location writeException(DumpFile& file, int signal, const siginfo_t& info, const ThreadRecord& crashing)
{
    const Context& context = crashing.context;
    ExceptionStream exception{};
    exception.threadId = static_cast<uint32_t>(crashing.tid);
    exception.code = static_cast<uint32_t>(signal);
    exception.flags = static_cast<uint32_t>(info.si_code);
    exception.address = isFault(signal, info) ? reinterpret_cast<uint64_t>(info.si_addr) : context.rip;
    exception.context = crashing.contextLocation;
    return file.append(&exception, sizeof exception);
}

Location writeModuleList(DumpFile& file, ModuleInfo* modules, size_t count)
{
    // Names and build-id records first: the module entries point at them.
    for (size_t i = 0; i < count; ++i) {
        ModuleInfo& module = modules[i];
        module.nameRva = file.appendString(module.path, module.pathLength);
        // A module without a build id keeps the zero codeViewRecord set when it was collected.
        if (module.buildIdLength > 0) {
            // Signature and id are appended back to back as one record: a 20-byte id makes 24
            // bytes at the signature's offset.
            const Location signature = file.append(&elfBuildIdSignature, sizeof(uint32_t));
            const Location buildId = file.append(module.buildId, module.buildIdLength);
            module.codeViewRecord = Location{signature.dataSize + buildId.dataSize, signature.rva};
        }
    }
    const uint32_t listed = static_cast<uint32_t>(count);
    const Location list = file.append(&listed, sizeof listed);
    for (size_t i = 0; i < count; ++i) {
        const ModuleInfo& module = modules[i];
        Module entry{};
        entry.base = module.base;
        entry.size = static_cast<uint32_t>(module.end - module.base);
        entry.nameRva = module.nameRva;
        entry.codeViewRecord = module.codeViewRecord;
        file.append(&entry, sizeof entry);
    }
    return Location{static_cast<uint32_t>(sizeof listed + count * sizeof(Module)), list.rva};
}

Location writeFullMemory(DumpFile& file, const Mapping* mappings, size_t count, uint64_t excludedStart)
{
    uint64_t ranges = 0;
    for (size_t i = 0; i < count; ++i)
        ranges += belongsToFullMemory(mappings[i], excludedStart) ? 1 : 0;

    // The list is an 8-byte count, an 8-byte base offset and the descriptors, with range data
    // right after, so its offset is known in advance: three ranges give 16 + 48 = 64 bytes.
    const uint64_t listSize = 2 * sizeof(uint64_t) + ranges * sizeof(MemoryDescriptor64);
    const uint64_t dataRva = file.offset() + listSize;
    const Location list = file.append(&ranges, sizeof ranges);
    file.append(&dataRva, sizeof dataRva);
    for (size_t i = 0; i < count; ++i) {
        if (belongsToFullMemory(mappings[i], excludedStart)) {
            const MemoryDescriptor64 range{mappings[i].start, mappings[i].end - mappings[i].start};
            file.append(&range, sizeof range);
        }
    }
    // Data follows the descriptors' order, each range at the base plus the sizes before it;
    // appendMemory zero-fills unreadable pages so these sizes hold exactly.
    for (size_t i = 0; i < count; ++i) {
        if (belongsToFullMemory(mappings[i], excludedStart))
            file.appendMemory(mappings[i].start, mappings[i].end - mappings[i].start);
    }
    return Location{static_cast<uint32_t>(listSize), list.rva};
}

} // namespace crashdump
