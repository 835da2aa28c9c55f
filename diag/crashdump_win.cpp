#include "crashdump.h"

#include <dbghelp.h>

#include <cstdlib>
#include <exception>

namespace crashdump {
namespace {

// Closes the dump file on every path out of the filter.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle()
    {
        if (isValid())
            CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    bool isValid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

} // namespace

std::wstring ModuleDirectory()
{
    constexpr DWORD capacity = MAX_PATH;
    wchar_t path[capacity + 1] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, capacity);
    // A full buffer means the path was cut short; its "directory" would be some ancestor.
    if (length == 0 || length >= capacity)
        return {};
    for (DWORD i = length; i-- > 0;) {
        if (path[i] == L'\\')
            return std::wstring(path, i);
    }
    return {};
}

LONG WINAPI WriteCrashDump(EXCEPTION_POINTERS* pointers)
{
    const std::wstring directory = ModuleDirectory();
    // Without the executable's directory the path would name the root of the current drive.
    if (directory.empty())
        return EXCEPTION_EXECUTE_HANDLER;

    const std::wstring path = directory + L"\\Error.dmp";
    FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.isValid())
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
