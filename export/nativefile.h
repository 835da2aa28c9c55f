#pragma once
// The export's Win32 file calls, free of Qt, so that the tests build them with mingw-w64 and run
// them under Wine (Qt for Windows cannot be had where we build). Paths are UTF-16 with
// backslashes, as Win32 takes them; filecopy_win.cpp hands them over from QString.

#include <windows.h>

#include <string>

namespace nativefile {

// Copies source to the new file target, never replacing one: contents, attributes and times.
// Returns ERROR_SUCCESS or the system's error code (ERROR_FILE_EXISTS for an existing target).
// Paths longer than MAX_PATH are fine: both are handed over in their extended form.
DWORD copyNewFile(const std::wstring& source, const std::wstring& target);

// Which file a path names and its state, not following a reparse point: volume and file index,
// size, and the last write and change times in 100 ns units.
struct FileState {
    unsigned long long volume = 0;
    unsigned long long index = 0;
    unsigned long long size = 0;
    long long writeTime = 0;
    long long changeTime = 0;
};
// Returns ERROR_SUCCESS or the system's error code.
DWORD readFileState(const std::wstring& path, FileState& state);

// The full path in the extended form ("\\?\C:\...", "\\?\UNC\server\..."), in which Win32
// file calls take paths past MAX_PATH, as Qt's own file calls hand them over. That form is taken
// literally, so the path is made full and clean first; one already extended stays as it is.
std::wstring extendedPath(const std::wstring& path);

// The system's text for an error code, without its line break; the code itself where the system
// has no text for it.
std::wstring errorText(DWORD error);

} // namespace nativefile
