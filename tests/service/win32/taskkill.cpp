// Test double for the system's taskkill, placed beside HarborService.exe where WinExec finds it
// first. It appends its command line and a line feed to taskkill-calls.txt beside the executable,
// then hands the kill to Wine's own taskkill, which refuses the /t option (it has no process
// trees to end); the stand-in exam server starts no children, so dropping /t loses nothing here.
// A slow kill command is played by a file taskkill-delay.txt beside it: the milliseconds to wait
// before the kill.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

std::wstring Directory(const std::wstring& path)
{
    return path.substr(0, path.rfind(L'\\'));
}

std::wstring BesideProgram(const wchar_t* name)
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return Directory(path) + L"\\" + name;
}

DWORD DelayMs()
{
    HANDLE file = CreateFileW(BesideProgram(L"taskkill-delay.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    char text[16] = {};
    DWORD read = 0;
    ReadFile(file, text, sizeof text - 1, &read, nullptr);
    CloseHandle(file);
    return strtoul(text, nullptr, 10);
}

void Record(const std::wstring& commandLine)
{
    const std::wstring record = BesideProgram(L"taskkill-calls.txt");
    const int size = WideCharToMultiByte(CP_UTF8, 0, commandLine.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string line(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, commandLine.c_str(), -1, &line[0], size, nullptr, nullptr);
    line = line.c_str() + std::string("\n");
    HANDLE file = CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    Record(GetCommandLineW());
    Sleep(DelayMs());

    wchar_t systemDirectory[MAX_PATH] = {};
    GetSystemDirectoryW(systemDirectory, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(systemDirectory) + L"\\taskkill.exe\"";
    for (int i = 1; i < argc; ++i) {
        if (lstrcmpiW(argv[i], L"/t") != 0)
            command += L" \"" + std::wstring(argv[i]) + L"\"";
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return 1;
    WaitForSingleObject(process.hProcess, 30000);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(exitCode);
}
