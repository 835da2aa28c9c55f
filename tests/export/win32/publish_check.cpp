// publishFile on Windows: a finished file takes its final name in a folder with blanks and Chinese
// characters, and an existing final name is refused with both files kept.
// Prints one line per case; the exit code counts the cases that went wrong.

#include "durablefile.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::wstring temporaryDirectory()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, path);
    return std::wstring(path, length > 0 ? length - 1 : 0);
}

bool writeFile(const std::wstring& path, const char* text)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr) != 0;
    CloseHandle(file);
    return ok;
}

std::string readFile(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<missing>";
    char buffer[256];
    DWORD read = 0;
    ReadFile(file, buffer, sizeof buffer, &read, nullptr);
    CloseHandle(file);
    return std::string(buffer, read);
}

bool report(const char* name, bool ok, const std::string& detail)
{
    std::printf("%s: %s %s\n", name, ok ? "ok" : "FAILED", detail.c_str());
    return ok;
}

} // namespace

int main()
{
    const std::wstring folder = temporaryDirectory() + L"\\\u8003\u8bd5 \u5bfc\u51fa";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring temporary = folder + L"\\backup.1.tmp";
    const std::wstring final = folder + L"\\backup.1";
    int failures = 0;

    std::string error;
    bool ok = writeFile(temporary, "archive") && publishFile(temporary, final, error);
    ok = ok && readFile(final) == "archive" && GetFileAttributesW(temporary.c_str()) == INVALID_FILE_ATTRIBUTES;
    failures += !report("publish", ok, error);

    error.clear();
    ok = writeFile(temporary, "second") && !publishFile(temporary, final, error);
    ok = ok && readFile(final) == "archive" && readFile(temporary) == "second";
    failures += !report("existing final refused", ok, error);
    return failures;
}
