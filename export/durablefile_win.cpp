#include "durablefile.h"

#include "winhandle.h"

namespace {

std::string systemError(const char* step)
{
    return std::string(step) + ": Windows error " + std::to_string(GetLastError());
}

} // namespace

bool publishFile(const bit7z::tstring& temporary, const bit7z::tstring& final, std::string& error)
{
    platform::WinHandle file = platform::ownHandle(CreateFileW(
        temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        error = systemError("CreateFileW");
        return false;
    }
    if (!FlushFileBuffers(file.get())) {
        error = systemError("FlushFileBuffers");
        return false;
    }
    // Closed before the move: an open handle without FILE_SHARE_DELETE keeps the name in place.
    file.reset();
    // Write-through: the move returns only once it is on disk. Without MOVEFILE_REPLACE_EXISTING an
    // existing final makes it fail.
    if (!MoveFileExW(temporary.c_str(), final.c_str(), MOVEFILE_WRITE_THROUGH)) {
        error = systemError("MoveFileExW");
        return false;
    }
    return true;
}
