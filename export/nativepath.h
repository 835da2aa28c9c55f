#pragma once
// The one encoding of every path and text handed to the archive library: UTF-16 on Windows,
// UTF-8 elsewhere. nativepath_win.cpp and nativepath_unix.cpp implement it.

#include <bit7z/bittypes.hpp>

#include <QString>

#include <filesystem>

bit7z::tstring toNativeString(const QString& text);
QString fromNativeString(const bit7z::tstring& text);

// A path in generic form (forward slashes) in the native encoding.
inline bit7z::tstring genericNative(const std::filesystem::path& path)
{
    return path.generic_string<bit7z::tchar>();
}
