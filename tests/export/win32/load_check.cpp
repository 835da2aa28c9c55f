// Loads "7z.dll" the way the client does and checks the refusals of a missing and of a foreign
// library file. Prints one line per case; the exit code counts the cases that went wrong.

#include <bit7z/bit7z.hpp>

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring programDirectory()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory(path, length);
    return directory.substr(0, directory.find_last_of(L"\\/"));
}

std::wstring systemDirectory()
{
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    return std::wstring(path, length);
}

// True when loading the file throws a BitException whose text starts with expected.
bool refused(const char* label, const std::wstring& libraryPath, const std::string& expected)
{
    try {
        bit7z::Bit7zLibrary library(libraryPath);
        std::printf("%s: accepted\n", label);
        return false;
    } catch (const bit7z::BitException& error) {
        const std::string text = error.what();
        std::printf("%s: %s\n", label, text.c_str());
        return text.compare(0, expected.size(), expected) == 0;
    }
}

} // namespace

int main()
{
    int failures = 0;
    // A directory name with Chinese characters and a blank: the path travels as UTF-16.
    const std::wstring missing = programDirectory() + L"\\\u8003\u8bd5 \u6570\u636e\\7z.dll";
    if (!refused("missing", missing, "\xe6\x97\xa0\xe6\xb3\x95\xe5\x8a\xa0\xe8\xbd\xbd 7-Zip \xe5\xba\x93"))
        ++failures;
    if (!refused("foreign", systemDirectory() + L"\\version.dll", "\xe4\xb8\x8d\xe6\x98\xaf 7-Zip \xe5\xba\x93"))
        ++failures;
    return failures;
}
