#pragma once
// The crash dump writer. Linking crashdump_win.cpp or crashdump_unix.cpp into a program is all it
// takes: a namespace-scope initialiser in that file installs the writer during static
// initialisation, so a crash anywhere after it, also before main, leaves "Error.dmp" in the
// directory of the executable and ends the process. On POSIX the dump is private to its owner,
// and threads of the program's own give themselves a diag::AlternateSignalStack so that a stack
// overflow on them is written too.

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace crashdump {

#ifdef _WIN32

// The top-level exception filter: writes the full-memory minidump and lets the process end
// without the system's error dialog.
LONG WINAPI WriteCrashDump(EXCEPTION_POINTERS* pointers);

// Room for the executable's directory: GetModuleFileNameW's MAX_PATH and a terminator.
constexpr DWORD moduleDirectoryCapacity = MAX_PATH + 1;

// Writes the directory of the running executable, without trailing backslash, into `directory`
// and returns its length; 0 (and an empty text) when it cannot be had whole. No heap is used:
// the crash filter calls it while the heap may be corrupt.
DWORD ModuleDirectory(wchar_t (&directory)[moduleDirectoryCapacity]);

#else

// The handler of the fatal signals: writes the minidump, then ends the process with the same
// signal. Runs inside a signal handler, possibly on the alternate signal stack.
void WriteCrashDump(int signal, siginfo_t* info, void* context);

// The writer's time limit, 120 s unless a test shortens it: a writer still at work then is ended
// by SIGALRM, and its unfinished dump leaves the previous one in place.
void setWriterTimeLimit(unsigned seconds);

#endif

} // namespace crashdump
