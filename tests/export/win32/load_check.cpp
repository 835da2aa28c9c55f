// Loads 7-Zip's library from the path the client builds for a program directory and checks the
// refusals of a missing and of a foreign library file. The client gets its directory from Qt with
// forward slashes; the loader must get backslashes, and the refusal names the path it was given.
// Prints one line per case; the exit code counts the cases that went wrong.

#include "sevenziplibrary.h"

#include <bit7z/bit7z.hpp>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// The temporary directory of the throw-away Wine prefix, without its trailing backslash.
std::wstring temporaryDirectory()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, path);
    return std::wstring(path, length > 0 ? length - 1 : 0);
}

std::wstring systemDirectory()
{
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    return std::wstring(path, length);
}

// A directory as QCoreApplication::applicationDirPath() gives it.
std::wstring qtForm(std::wstring path)
{
    std::replace(path.begin(), path.end(), L'\\', L'/');
    return path;
}

std::string utf8(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &bytes[0], size, nullptr, nullptr);
    return bytes.c_str();
}

struct Case {
    const char* name;
    const wchar_t* subdirectory;  // of the temporary directory; blanks and Chinese characters
    bool foreignLibrary;          // a system DLL that is not 7-Zip's lies there as 7z.dll
    const char* refusal;          // the refusal's text up to the path
};

const Case kCases[] = {
    {"missing", L"\u8003\u8bd5 \u6570\u636e", false, "\xe6\x97\xa0\xe6\xb3\x95\xe5\x8a\xa0\xe8\xbd\xbd 7-Zip \xe5\xba\x93 "},
    {"foreign", L"\u5916\u6765 \u5e93", true,
     "\xe4\xb8\x8d\xe6\x98\xaf 7-Zip \xe5\xba\x93(\xe7\xbc\xba\xe5\xb0\x91 CreateObject): "},
};

// True when loading throws a BitException with the case's refusal naming the native path.
bool refusedAsExpected(const Case& check)
{
    const std::wstring directory = temporaryDirectory() + L"\\" + check.subdirectory;
    if (check.foreignLibrary) {
        CreateDirectoryW(directory.c_str(), nullptr);
        CopyFileW((systemDirectory() + L"\\version.dll").c_str(), (directory + L"\\7z.dll").c_str(), FALSE);
    }
    const std::wstring libraryPath = sevenZipLibraryPath(qtForm(directory));
    const std::string expected = check.refusal + utf8(directory + L"\\7z.dll");
    try {
        bit7z::Bit7zLibrary library(libraryPath);
        std::printf("%s: accepted %s\n", check.name, utf8(libraryPath).c_str());
        return false;
    } catch (const bit7z::BitException& error) {
        const std::string text = error.what();
        std::printf("%s: %s\n", check.name, text.c_str());
        return text.compare(0, expected.size(), expected) == 0;
    }
}

} // namespace

int main()
{
    int failures = 0;
    for (const Case& check : kCases) {
        if (!refusedAsExpected(check))
            ++failures;
    }
    return failures;
}
