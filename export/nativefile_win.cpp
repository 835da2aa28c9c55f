/*
 * Implements the export's Win32 file calls. Every path goes through extendedPath before
 * CreateFileW or CopyFileW, so paths longer than MAX_PATH still work. Each call returns
 * ERROR_SUCCESS or the GetLastError code, and errorText turns that code into the system's message.
 */
#include "nativefile.h"

#include <cwchar>

namespace nativefile {
namespace {

bool startsWith(const std::wstring& text, const wchar_t* prefix)
{
    // When the text is shorter than the prefix, compare only looks at what is there and returns
    // nonzero, so no range check is needed.
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

} // namespace

std::wstring extendedPath(const std::wstring& path)
{
    // Adding the prefix again to an extended (\\?\) or device (\\.\) path would break it.
    if (startsWith(path, L"\\\\?\\") || startsWith(path, L"\\\\.\\"))
        return path;
    // Asked with size 0, GetFullPathNameW returns the buffer length including the terminating
    // null. The second call returns the length without it, so a result of zero or at least size
    // means failure, and then the path is handed back unchanged.
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    const DWORD length = size == 0 ? 0 : GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size)
        return path;
    full.resize(length);
    // A UNC path "\\server\share\a" becomes "\\?\UNC\server\share\a": its two leading backslashes
    // are dropped.
    if (startsWith(full, L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

DWORD copyNewFile(const std::wstring& source, const std::wstring& target)
{
    constexpr BOOL failIfExists = TRUE;
    if (CopyFileW(extendedPath(source).c_str(), extendedPath(target).c_str(), failIfExists))
        return ERROR_SUCCESS;
    return GetLastError();
}

DWORD readFileState(const std::wstring& path, FileState& state)
{
    const HANDLE file = CreateFileW(extendedPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    const bool read = GetFileInformationByHandle(file, &info)
                      && GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic);
    // The error is read before CloseHandle, which could overwrite it.
    const DWORD failure = read ? ERROR_SUCCESS : GetLastError();
    CloseHandle(file);
    if (failure != ERROR_SUCCESS)
        return failure;
    state.volume = info.dwVolumeSerialNumber;
    // The halves are joined: high 1 and low 5 give 0x100000005.
    state.index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    state.size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    state.writeTime = basic.LastWriteTime.QuadPart;
    state.changeTime = basic.ChangeTime.QuadPart;
    return ERROR_SUCCESS;
}

std::wstring errorText(DWORD error)
{
    wchar_t text[512];
    // The buffer size is passed in characters, not bytes.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  error, 0, text, sizeof text / sizeof text[0], nullptr);
    while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' || text[length - 1] == L' '))
        --length;
    if (length > 0)
        return std::wstring(text, length);
    // Where the system has no text, code 5 reads "0x00000005".
    std::swprintf(text, sizeof text / sizeof text[0], L"0x%08lx", static_cast<unsigned long>(error));
    return text;
}

} // namespace nativefile
