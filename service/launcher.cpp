#include "launcher.h"

#include "handles.h"
#include "log.h"

#include <windows.h>
#include <userenv.h>
#include <wtsapi32.h>

#include <cstring>
#include <string>

namespace {

struct EnvironmentBlockDestroyer {
    void operator()(void* block) const { DestroyEnvironmentBlock(block); }
};
using EnvironmentBlock = std::unique_ptr<void, EnvironmentBlockDestroyer>;

std::wstring ProgramDirectory()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory = path;
    return directory.substr(0, directory.rfind(L'\\'));
}

std::string ToAnsi(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string ansi(size > 0 ? size : 1, '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &ansi[0], size, nullptr, nullptr);
    return ansi.c_str();
}

// A launcher log that could not be created is skipped; the launch goes on without it.
void WriteLine(FILE* log, const std::string& line)
{
    if (log)
        fwrite(line.data(), 1, line.size(), log);
}

void WriteFailure(FILE* log, const char* text)
{
    WriteLine(log, LogTimestamp() + text);
}

// Every step is tried even when an earlier one failed; each failure only adds its line.
// Handles, token and environment are released when this returns.
void StartServerInConsoleSession(FILE* log, const std::wstring& directory)
{
    // The application name pins the program; the quoted command line gives it its own path as
    // argument zero. An unquoted path with blanks without an application name would be resolved
    // from the left: a planted C:\Exam.exe would run in place of C:\Exam Room\harbor\corvid.exe.
    const std::wstring application = directory + L"\\corvid.exe";
    std::wstring commandLine = L"\"" + application + L"\"";

    const DWORD session = WTSGetActiveConsoleSessionId();
    if (session == 0xFFFFFFFF)
        WriteFailure(log, "WTSGetActiveConsoleSessionId Fail!\n");

    HANDLE rawToken = nullptr;
    if (!WTSQueryUserToken(session, &rawToken)) {
        WriteFailure(log, "WTSQueryUserToken Fail!\n");
        rawToken = nullptr;
    }
    const KernelHandle token(rawToken);

    wchar_t desktop[] = L"WinSta0\\Default";
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.lpDesktop = desktop;
    PROCESS_INFORMATION process{};

    void* rawEnvironment = nullptr;
    if (!CreateEnvironmentBlock(&rawEnvironment, token.get(), FALSE)) {
        WriteFailure(log, "CreateEnvironmentBlock Fail!\n");
        rawEnvironment = nullptr;
    }
    const EnvironmentBlock environment(rawEnvironment);

    if (!CreateProcessAsUserW(token.get(), application.c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                              CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS | CREATE_NEW_CONSOLE,
                              environment.get(), directory.c_str(), &startup, &process))
        WriteFailure(log, "CreateProcessAsUser Fail!\n");
    // The exam server runs on; only our handles to it go.
    const KernelHandle processHandle(process.hProcess);
    const KernelHandle threadHandle(process.hThread);
}

} // namespace

void LaunchServerInSession()
{
    const std::wstring directory = ProgramDirectory();
    const FilePtr log(fopen(ToAnsi(directory + L"\\RezEzazoriv.txt").c_str(), "wb+"));

    StartServerInConsoleSession(log.get(), directory);

    char programPath[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, programPath, MAX_PATH);
    WriteLine(log.get(), LogTimestamp() + programPath);
}
