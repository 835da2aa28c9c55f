/*
 * Implements system.hpp with Win32 calls: LoadLibraryExW for the module, a handle opened for
 * attributes and GetFileInformationByHandle for metadata, and a HANDLE kept in NativeFile's
 * integer for file I/O. tstring is wide text here, so toWide copies while the UTF-8 conversions go
 * through WideCharToMultiByte. Strings for the library come from SysAllocStringLen, so the
 * library's SysFreeString can free them.
 */
#include "system.hpp"

#include "winhandle.h"

#include <oleauto.h>

namespace bit7z::detail {

namespace {

std::string utf8(const wchar_t* text, int length)
{
    // The first call only measures; the length is explicit, so no terminator is counted or
    // written, and a size of 0, from empty text or a failure, gives an empty string.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
    return result;
}

// The default argument reads the last error at the call, before FormatMessageW can change it.
std::string systemError(DWORD code = GetLastError())
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // FORMAT_MESSAGE_ALLOCATE_BUFFER made the system allocate this buffer, which is handed to
    // message.
    const platform::LocalMemory<wchar_t> message(buffer);
    // Without a system message the numeric code is shown instead.
    std::string text = length > 0 ? utf8(message.get(), static_cast<int>(length)) : "Windows error " + std::to_string(code);
    // Trailing line breaks and spaces are trimmed so the text fits inside a longer message.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::uint64_t toUInt64(const FILETIME& time)
{
    // FILETIME keeps the 100 ns count in two 32-bit halves; the high one is shifted up.
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

HANDLE handleOf(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// CreateFileW with the failure as text; the handle as NativeFile keeps it.
bool createFileHandle(const tstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                      std::intptr_t& handle, std::string& error)
{
    HANDLE file = CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = systemError();
        return false;
    }
    // The HANDLE is stored as an integer, the type NativeFile keeps on every system.
    handle = reinterpret_cast<std::intptr_t>(file);
    return true;
}

} // namespace

void ModuleCloser::operator()(void* module) const
{
    FreeLibrary(static_cast<HMODULE>(module));
}

ModuleHandle openModule(const tstring& path, std::string& error)
{
    // With a full path, the library's own dependencies are looked up beside it.
    ModuleHandle module(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module)
        error = systemError();
    return module;
}

void* moduleSymbol(void* module, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

bool readFileInfo(const tstring& path, FileInfo& info, std::string& error)
{
    // FindFirstFile would describe a link itself; opening it follows the link to its target.
    const platform::WinHandle file = platform::ownHandle(
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        error = systemError();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION data{};
    if (!GetFileInformationByHandle(file.get(), &data)) {
        error = systemError();
        return false;
    }
    info.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.size = info.isDirectory ? 0 : (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // The reparse bit is cleared, since the other fields describe the link's target.
    info.attributes = data.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
    info.creationTime = toUInt64(data.ftCreationTime);
    info.accessTime = toUInt64(data.ftLastAccessTime);
    info.modificationTime = toUInt64(data.ftLastWriteTime);
    return true;
}

NativeFile::~NativeFile()
{
    std::string ignored;
    close(ignored);
}

bool NativeFile::openForReading(const tstring& path, std::string& error)
{
    // Others may keep reading and writing the file while it is read; deletion is not shared.
    return createFileHandle(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, handle_, error);
}

bool NativeFile::createNew(const tstring& path, std::string& error)
{
    // Share mode 0 keeps others from opening the archive while it is written; CREATE_NEW fails if
    // the path exists.
    return createFileHandle(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, handle_, error);
}

bool NativeFile::read(void* data, std::uint32_t size, std::uint32_t& processed, std::string& error)
{
    DWORD count = 0;
    const bool ok = ReadFile(handleOf(handle_), data, size, &count, nullptr) != 0;
    // ReadFile succeeds with count 0 at end of file, the end marker read() promises.
    processed = ok ? count : 0;
    if (!ok)
        error = systemError();
    return ok;
}

bool NativeFile::writeAll(const void* data, std::uint32_t size, std::string& error)
{
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        DWORD count = 0;
        // A write that takes no bytes counts as failure, so the loop cannot spin.
        if (!WriteFile(handleOf(handle_), next, size, &count, nullptr) || count == 0) {
            error = systemError();
            return false;
        }
        next += count;
        size -= count;
    }
    return true;
}

bool NativeFile::seek(std::int64_t offset, std::uint32_t origin, std::uint64_t& newPosition, std::string& error)
{
    static const DWORD method[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
    if (origin > 2) {
        error = "invalid seek origin";
        return false;
    }
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(handleOf(handle_), distance, &position, method[origin])) {
        error = systemError();
        return false;
    }
    newPosition = static_cast<std::uint64_t>(position.QuadPart);
    return true;
}

bool NativeFile::setSize(std::uint64_t size, std::string& error)
{
    std::uint64_t current = 0;
    std::uint64_t ignored = 0;
    // Example: at position 100, setSize(40) reads 100, seeks to 40, ends the file there and seeks
    // back to 100, so the position is kept as with ftruncate.
    if (!seek(0, 1, current, error) || !seek(static_cast<std::int64_t>(size), 0, ignored, error))
        return false;
    if (!SetEndOfFile(handleOf(handle_))) {
        error = systemError();
        return false;
    }
    return seek(static_cast<std::int64_t>(current), 0, ignored, error);
}

bool NativeFile::close(std::string& error)
{
    // close also runs from the destructor, so an already closed handle must be a no-op.
    if (handle_ == -1)
        return true;
    const bool ok = CloseHandle(handleOf(handle_)) != 0;
    handle_ = -1;
    if (!ok)
        error = systemError();
    return ok;
}

void removeFile(const tstring& path)
{
    DeleteFileW(path.c_str());
}

bool fileExists(const tstring& path)
{
    // Any attributes, a file's or a directory's, mean the path exists.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring toWide(const tstring& text)
{
    // tstring is already wide here.
    return text;
}

std::string toUtf8(const tstring& text)
{
    return utf8(text.c_str(), static_cast<int>(text.size()));
}

std::string wideToUtf8(const std::wstring& text)
{
    return utf8(text.c_str(), static_cast<int>(text.size()));
}

BSTR allocateString(const std::wstring& text)
{
    // The text is copied with its length, so embedded null characters are kept.
    return SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
}

void freeString(BSTR text)
{
    SysFreeString(text);
}

} // namespace bit7z::detail
