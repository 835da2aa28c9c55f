#pragma once
// The export's Win32 file calls, free of Qt, so that the tests build them with mingw-w64 and run
// them under Wine (Qt for Windows cannot be had where we build). Paths are UTF-16 with
// backslashes, as Win32 takes them; filecopy_win.cpp hands them over from QString.

#include <windows.h>

#include <string>

namespace nativefile {

// Copies source to the new file target, never replacing one: contents, attributes and times.
// Returns ERROR_SUCCESS or the system's error code (ERROR_FILE_EXISTS for an existing target).
DWORD copyNewFile(const std::wstring& source, const std::wstring& target);

// The system's text for an error code, without its line break; the code itself where the system
// has no text for it.
std::wstring errorText(DWORD error);

} // namespace nativefile
