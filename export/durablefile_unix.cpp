#include "durablefile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string systemError(const char* step)
{
    return std::string(step) + ": " + std::strerror(errno);
}

bool syncPath(const std::string& path, int flags, const char* step, std::string& error)
{
    const int handle = ::open(path.c_str(), flags | O_CLOEXEC);
    if (handle < 0) {
        error = systemError(step);
        return false;
    }
    const bool synced = ::fsync(handle) == 0;
    if (!synced)
        error = systemError(step);
    ::close(handle);
    return synced;
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

bool publishFile(const bit7z::tstring& temporary, const bit7z::tstring& final, std::string& error)
{
    if (!syncPath(temporary, O_RDONLY | O_NOFOLLOW, "fsync", error))
        return false;
    // link() refuses an existing target, which rename() would silently replace.
    if (::link(temporary.c_str(), final.c_str()) != 0) {
        error = systemError("link");
        return false;
    }
    ::unlink(temporary.c_str());
    if (!syncPath(folderOf(final), O_RDONLY | O_DIRECTORY, "fsync", error)) {
        // Without the folder on disk the name may not survive a power cut: no success then.
        ::unlink(final.c_str());
        return false;
    }
    return true;
}
