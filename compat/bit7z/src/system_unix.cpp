/*
 * Implements system.hpp with POSIX calls: dlopen for the module, stat for metadata mapped onto
 * Windows-style attributes and FILETIME values, and a file descriptor behind NativeFile. tstring
 * holds UTF-8 here, so toWide decodes it into one wchar_t per code point, wideToUtf8 encodes back
 * and toUtf8 copies. allocateString builds the length-prefixed block that 7-Zip's POSIX
 * SysFreeString expects.
 */
#include "system.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bit7z::detail {

namespace {

// Windows attribute bits, set here so entries carry the same attribute flags as on Windows.
constexpr std::uint32_t kAttributeReadOnly = 0x01;
constexpr std::uint32_t kAttributeDirectory = 0x10;
// 7-Zip's marker that the high 16 bits of the attributes hold the POSIX mode.
constexpr std::uint32_t kAttributeUnixExtension = 0x8000;

// The gap between the FILETIME epoch and the Unix epoch, in seconds.
constexpr std::uint64_t kSecondsFrom1601To1970 = 11644473600ULL;

std::uint64_t toFileTime(const timespec& time)
{
    // Example: tv_sec 1, tv_nsec 500 gives (1 + 11644473600) × 10000000 + 5 = 116444736010000005.
    return (static_cast<std::uint64_t>(time.tv_sec) + kSecondsFrom1601To1970) * 10000000ULL
           + static_cast<std::uint64_t>(time.tv_nsec) / 100;
}

std::string systemError()
{
    // Must run right after the failing call, before anything else can change errno.
    return std::strerror(errno);
}

int fd(std::intptr_t handle)
{
    return static_cast<int>(handle);
}

} // namespace

void ModuleCloser::operator()(void* module) const
{
    dlclose(module);
}

ModuleHandle openModule(const tstring& path, std::string& error)
{
    // dlopen searches the library path for a bare name; the library must come from exactly this file.
    const tstring exactPath = path.find('/') == tstring::npos ? "./" + path : path;
    // RTLD_NOW resolves every symbol at load, so a broken library fails here rather than mid-call;
    // RTLD_LOCAL keeps its symbols from resolving other modules' references.
    ModuleHandle module(dlopen(exactPath.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!module) {
        // dlerror may return null, hence the fallback text.
        const char* reason = dlerror();
        error = reason ? reason : "dlopen failed";
    }
    return module;
}

void* moduleSymbol(void* module, const char* name)
{
    return dlsym(module, name);
}

bool readFileInfo(const tstring& path, FileInfo& info, std::string& error)
{
    struct stat status {};
    // stat follows symbolic links, so a link is described by its target.
    if (stat(path.c_str(), &status) != 0) {
        error = systemError();
        return false;
    }
    info.isDirectory = S_ISDIR(status.st_mode);
    info.size = info.isDirectory ? 0 : static_cast<std::uint64_t>(status.st_size);
    // Example: a regular file with mode 0644 has st_mode 0100644, that is 0x81A4, giving
    // 0x81A48000; its owner write bit is set, so it is not read-only.
    info.attributes = kAttributeUnixExtension | ((status.st_mode & 0xFFFFu) << 16);
    if (info.isDirectory)
        info.attributes |= kAttributeDirectory;
    if ((status.st_mode & S_IWUSR) == 0)
        info.attributes |= kAttributeReadOnly;
    info.creationTime = 0; // POSIX keeps no creation time; st_ctime is the last status change.
    info.accessTime = toFileTime(status.st_atim);
    info.modificationTime = toFileTime(status.st_mtim);
    return true;
}

NativeFile::~NativeFile()
{
    // Errors from this close are dropped; call close() to see them.
    if (handle_ >= 0)
        ::close(fd(handle_));
}

bool NativeFile::openForReading(const tstring& path, std::string& error)
{
    // A file swapped for a link or a FIFO after indexing is refused, never followed or waited on.
    handle_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (handle_ < 0)
        error = systemError();
    return handle_ >= 0;
}

bool NativeFile::createNew(const tstring& path, std::string& error)
{
    // O_EXCL makes creation fail if anything exists at the path, even a dangling link; the mode
    // 0666 is reduced by the umask.
    handle_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (handle_ < 0)
        error = systemError();
    return handle_ >= 0;
}

bool NativeFile::read(void* data, std::uint32_t size, std::uint32_t& processed, std::string& error)
{
    ssize_t count;
    do {
        // A read interrupted by a signal is retried; a short count is returned as is, and 0 means
        // end of file.
        count = ::read(fd(handle_), data, size);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        error = systemError();
        processed = 0;
        return false;
    }
    processed = static_cast<std::uint32_t>(count);
    return true;
}

bool NativeFile::writeAll(const void* data, std::uint32_t size, std::string& error)
{
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop continues from where it stopped;
        // EINTR retries without progress.
        const ssize_t count = ::write(fd(handle_), next, size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            error = count < 0 ? systemError() : "write returned 0";
            return false;
        }
        next += count;
        size -= static_cast<std::uint32_t>(count);
    }
    return true;
}

bool NativeFile::seek(std::int64_t offset, std::uint32_t origin, std::uint64_t& newPosition, std::string& error)
{
    // Indexed by origin, so the range check below must come first.
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin > 2) {
        error = "invalid seek origin";
        return false;
    }
    const off_t position = ::lseek(fd(handle_), static_cast<off_t>(offset), whence[origin]);
    if (position < 0) {
        error = systemError();
        return false;
    }
    newPosition = static_cast<std::uint64_t>(position);
    return true;
}

bool NativeFile::setSize(std::uint64_t size, std::string& error)
{
    if (::ftruncate(fd(handle_), static_cast<off_t>(size)) != 0) {
        error = systemError();
        return false;
    }
    return true;
}

bool NativeFile::close(std::string& error)
{
    if (handle_ < 0)
        return true;
    const int result = ::close(fd(handle_));
    // The descriptor is dropped even when close fails, so a later close or the destructor never
    // closes it twice.
    handle_ = -1;
    if (result != 0) {
        error = systemError();
        return false;
    }
    return true;
}

void removeFile(const tstring& path)
{
    ::unlink(path.c_str());
}

bool fileExists(const tstring& path)
{
    struct stat status {};
    // lstat does not follow links, so a dangling link still counts as existing.
    return lstat(path.c_str(), &status) == 0;
}

std::wstring toWide(const tstring& text)
{
    // UTF-8 to UTF-32; a byte that starts no valid sequence becomes "%XX", its value in hex, so that
    // two names that differ only there stay two names.
    std::wstring wide;
    wide.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
        // continuation byte or 0xF8 and above gives 0, which is invalid.
        const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
        // The lead byte's payload bits, which the loop below extends by six bits per continuation
        // byte.
        std::uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
        for (int k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (valid) {
            wide.push_back(static_cast<wchar_t>(code));
            i += static_cast<std::size_t>(length);
        } else {
            static const wchar_t hex[] = L"0123456789ABCDEF";
            // Example: in caf followed by the byte 0xE9, that byte announces a 3-byte sequence
            // running past the end, so it becomes %E9.
            wide += {L'%', hex[lead >> 4], hex[lead & 0x0F]};
            ++i;
        }
    }
    return wide;
}

std::string toUtf8(const tstring& text)
{
    return text;
}

std::string wideToUtf8(const std::wstring& text)
{
    std::string utf8;
    for (const wchar_t character : text) {
        const auto code = static_cast<std::uint32_t>(character);
        if (code < 0x80) {
            utf8 += static_cast<char>(code);
        } else if (code < 0x800) {
            // Example: U+00E9 is below 0x800 and becomes the two bytes 0xC3 0xA9.
            utf8 += static_cast<char>(0xC0 | (code >> 6));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (code >> 12));
            utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (code >> 18));
            utf8 += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return utf8;
}

BSTR allocateString(const std::wstring& text)
{
    // 7-Zip's POSIX SysFreeString frees with free() the block that starts 4 bytes (the byte
    // length) before the characters.
    const std::uint32_t byteLength = static_cast<std::uint32_t>(text.size() * sizeof(wchar_t));
    // Example: ab with a 4-byte wchar_t has byteLength 8 and a 16-byte block: length, two
    // characters, terminator.
    void* block = std::malloc(sizeof(std::uint32_t) + byteLength + sizeof(wchar_t));
    if (!block)
        return nullptr;
    std::memcpy(block, &byteLength, sizeof byteLength);
    BSTR characters = reinterpret_cast<BSTR>(static_cast<char*>(block) + sizeof(std::uint32_t));
    std::memcpy(characters, text.c_str(), byteLength + sizeof(wchar_t));
    return characters;
}

void freeString(BSTR text)
{
    // Steps back over the length prefix to the pointer malloc returned.
    if (text)
        std::free(reinterpret_cast<char*>(text) - sizeof(std::uint32_t));
}

} // namespace bit7z::detail
