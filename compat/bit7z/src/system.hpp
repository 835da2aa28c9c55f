#pragma once
// The operating-system calls of the library: loading 7-Zip's module, file metadata and raw file I/O,
// and the string allocator that 7-Zip frees with its own SysFreeString.
// system_unix.cpp and system_win.cpp implement it.

#include "sevenzip.hpp"

#include <bit7z/bittypes.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace bit7z::detail {

struct ModuleCloser {
    void operator()(void* module) const;
};
using ModuleHandle = std::unique_ptr<void, ModuleCloser>;

// Loads the module from exactly this path; on failure returns null and the system's reason in error.
ModuleHandle openModule(const tstring& path, std::string& error);
void* moduleSymbol(void* module, const char* name);

struct FileInfo {
    bool isDirectory = false;
    std::uint64_t size = 0;
    std::uint32_t attributes = 0;
    // FILETIME values (100 ns since 1601); 0 when the system does not know the time.
    std::uint64_t creationTime = 0;
    std::uint64_t accessTime = 0;
    std::uint64_t modificationTime = 0;
};

// Metadata of the file or directory a path names, following symbolic links.
bool readFileInfo(const tstring& path, FileInfo& info, std::string& error);

// An open file, closed by the destructor.
class NativeFile
{
public:
    NativeFile() = default;
    ~NativeFile();
    // The handle means the same on every system, so moving it is written once here.
    NativeFile(NativeFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    NativeFile& operator=(NativeFile&& other) noexcept
    {
        std::swap(handle_, other.handle_);
        return *this;
    }

    bool openForReading(const tstring& path, std::string& error);
    // Creates a file that did not exist before.
    bool createNew(const tstring& path, std::string& error);

    // Reads up to size bytes; processed 0 means end of file.
    bool read(void* data, std::uint32_t size, std::uint32_t& processed, std::string& error);
    bool writeAll(const void* data, std::uint32_t size, std::string& error);
    // origin: 0 begin, 1 current, 2 end (as 7-Zip's streams number them).
    bool seek(std::int64_t offset, std::uint32_t origin, std::uint64_t& newPosition, std::string& error);
    bool setSize(std::uint64_t size, std::string& error);
    bool close(std::string& error);

private:
    std::intptr_t handle_ = -1;
};

void removeFile(const tstring& path);
bool fileExists(const tstring& path);

// Unicode text of a path for the archive's entry names, and UTF-8 for messages.
std::wstring toWide(const tstring& text);
std::string toUtf8(const tstring& text);
// UTF-8 of a name the library gives back.
std::string wideToUtf8(const std::wstring& text);

// A string that the library may free with its own SysFreeString; null when memory is short.
BSTR allocateString(const std::wstring& text);
// Frees a string the library allocated (SysFreeString); null is allowed.
void freeString(BSTR text);

// Whether p7zip's IUnknown layout with a virtual destructor is the only possible one here.
constexpr bool platformMayUseVirtualDestructor()
{
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

} // namespace bit7z::detail
