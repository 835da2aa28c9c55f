#pragma once
// Owners of Win32 handles: each releases its handle with the call that belongs to it, on every path
// out of the code that holds it. Windows only.

#include <windows.h>

#include <memory>

namespace platform {

struct WinHandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
// A kernel object's handle (file, job object, process, thread, event): CloseHandle.
using WinHandle = std::unique_ptr<void, WinHandleCloser>;

// CreateFileW and its kin say "no handle" with INVALID_HANDLE_VALUE, other calls with null; the owner
// holds null for both.
inline WinHandle ownHandle(HANDLE handle)
{
    return WinHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

struct LocalMemoryFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};
// Memory the system allocated for the caller with LocalAlloc (FormatMessageW's text): LocalFree.
template <typename T>
using LocalMemory = std::unique_ptr<T, LocalMemoryFreer>;

} // namespace platform
