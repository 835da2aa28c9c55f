#pragma once
// Where the client loads 7-Zip's library from. Free of Qt, so that the Win32 load check builds the
// path exactly as the client does.

#include <bit7z/bittypes.hpp>

#include <algorithm>

// The library file in the program directory, in the system's own path form. The directory comes
// from Qt with forward slashes; Windows' LoadLibraryExW with LOAD_WITH_ALTERED_SEARCH_PATH needs
// backslashes, its search order for the library's own dependencies is undefined otherwise.
inline bit7z::tstring sevenZipLibraryPath(bit7z::tstring programDir)
{
#ifdef _WIN32
    std::replace(programDir.begin(), programDir.end(), L'/', L'\\');
    return programDir + L"\\7z.dll";
#else
    return programDir + "/7z.so";
#endif
}
