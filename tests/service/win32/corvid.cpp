// Test double for the exam server: notes how it was started, then runs until it is killed.
// Each start appends "cmd=<command line>|cwd=<current directory>|session=<id>|desktop=<desktop of
// its start-up information>|show=<show state, -1 when not given>" to corvid-starts.txt beside the
// executable.
#include <windows.h>

#include <string>

namespace {

std::string Utf8(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &utf8[0], size, nullptr, nullptr);
    return utf8.c_str();
}

std::wstring RecordPath()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring record = path;
    return record.substr(0, record.rfind(L'\\')) + L"\\corvid-starts.txt";
}

} // namespace

int main()
{
    wchar_t directory[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, directory);
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    STARTUPINFOW startup{};
    GetStartupInfoW(&startup);
    const int show = startup.dwFlags & STARTF_USESHOWWINDOW ? startup.wShowWindow : -1;
    const std::string line = "cmd=" + Utf8(GetCommandLineW()) + "|cwd=" + Utf8(directory) +
                             "|session=" + std::to_string(session) +
                             "|desktop=" + Utf8(startup.lpDesktop ? startup.lpDesktop : L"") +
                             "|show=" + std::to_string(show) + "\n";

    HANDLE record = CreateFileW(RecordPath().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (record != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(record, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        CloseHandle(record);
    }
    Sleep(INFINITE);
}
