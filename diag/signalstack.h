#pragma once
// An alternate signal stack for one thread. A thread that overflows its own stack can only run the
// crash dump writer on a stack of another kind, so the program's own threads construct one of
// these first thing in their body:
//
//     const diag::AlternateSignalStack signalStack;
//
// The main thread gets one from the crash dump writer. Windows has no alternate signal stack (its
// unhandled-exception filter runs on the thread's own guard reserve), so there it does nothing.

namespace diag {

class AlternateSignalStack {
public:
    // Gives the calling thread an alternate signal stack, unless it has one already: then that one
    // stays and this object does nothing. Without memory for it the thread runs on without one.
    AlternateSignalStack();
    // Takes the stack back from the thread, if this object gave it. Must run on the same thread.
    ~AlternateSignalStack();

    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

private:
    void* mapping_ = nullptr;
};

} // namespace diag
