#include "crashdump.h"

#include "winhandle.h"

#include <dbghelp.h>

#include <cstdlib>
#include <cstring>
#include <exception>

namespace crashdump {

DWORD ModuleDirectory(wchar_t (&directory)[moduleDirectoryCapacity])
{
    const DWORD capacity = moduleDirectoryCapacity - 1;
    const DWORD length = GetModuleFileNameW(nullptr, directory, capacity);
    directory[capacity] = L'\0';
    // A full buffer means the path was cut short; its "directory" would be some ancestor.
    if (length > 0 && length < capacity) {
        for (DWORD i = length; i-- > 0;) {
            if (directory[i] == L'\\') {
                directory[i] = L'\0';
                return i;
            }
        }
    }
    directory[0] = L'\0';
    return 0;
}

LONG WINAPI WriteCrashDump(EXCEPTION_POINTERS* pointers)
{
    // Fixed buffers only: the crash may have left the heap corrupt.
    static constexpr wchar_t dumpName[] = L"\\Error.dmp";
    wchar_t directory[moduleDirectoryCapacity];
    const DWORD length = ModuleDirectory(directory);
    // Without the executable's directory the path would name the root of the current drive.
    if (length == 0)
        return EXCEPTION_EXECUTE_HANDLER;
    wchar_t path[moduleDirectoryCapacity + sizeof dumpName / sizeof dumpName[0]];
    memcpy(path, directory, length * sizeof directory[0]);
    memcpy(path + length, dumpName, sizeof dumpName);

    const platform::WinHandle file = platform::ownHandle(
        CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return EXCEPTION_EXECUTE_HANDLER;

    MINIDUMP_EXCEPTION_INFORMATION exception = {};
    exception.ThreadId = GetCurrentThreadId();
    exception.ExceptionPointers = pointers;
    exception.ClientPointers = FALSE;
    MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file.get(),
                      MiniDumpWithFullMemory, &exception, nullptr, nullptr);
    return EXCEPTION_EXECUTE_HANDLER;
}

namespace {

// A customer-defined code of error severity, for a C++ exception that nothing caught.
constexpr DWORD uncaughtCppException = 0xE0000001;

// Some runtimes end an uncaught C++ exception in std::terminate without passing the
// unhandled-exception filter (mingw's start-up code continues its own exceptions). Raising a
// structured exception here brings it to the filter, with the thrower's frames still on the
// stack because nothing has been unwound yet.
[[noreturn]] void raiseUncaughtException()
{
    RaiseException(uncaughtCppException, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    std::abort();
}

bool install()
{
    // Runs while the static objects are constructed, after the runtime's own start-up; the
    // filter it replaces is dropped on purpose, so nothing else gets a say over a crash.
    SetUnhandledExceptionFilter(WriteCrashDump);
    std::set_terminate(raiseUncaughtException);
    return true;
}

const bool installed = install();

} // namespace

} // namespace crashdump
