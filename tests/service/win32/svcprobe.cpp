// Test client of the service control manager and the process list, for the service tests.
//   svcprobe config                       service type, start type, error control, path, description
//   svcprobe start                        asks the SCM to start the service, prints "result=ok" or "result=error N"
//   svcprobe wait-state STATE MS          waits until the service is in STATE (exit 1 on time-out)
//   svcprobe control CODE                 sends a control code, prints "result=ok" or "result=error N"
//   svcprobe stop MS                      stops the service, waits for its process, prints "exit=N"
//   svcprobe console-session              prints the session attached to the console
//   svcprobe wait-count NAME N MS         waits until exactly N processes are named NAME (letter case counts)
//   svcprobe manifest FILE                prints the application manifest (resource 1) of a program file
//   svcprobe hold-start RELEASE           starts the service and freezes its process at once (attached
//                                         as a debugger that handles no event), prints "held state=N"
//                                         with the state it was caught in, and lets it go on once the
//                                         file RELEASE exists (at most 10 minutes)
// Prints UTF-8; exit 2 with "missing" when the service "zadiruze" does not exist, exit 1 with
// "error=N" when it cannot be opened for another reason.
#include "handles.h"
#include "servicestatus.h"

#include <windows.h>
#include <tlhelp32.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kMissing = 2;

std::string Utf8(const wchar_t* text)
{
    if (!text)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &utf8[0], size, nullptr, nullptr);
    return utf8.c_str();
}

struct Service {
    ServiceHandle scm;
    ServiceHandle service;
};

Service OpenZadiruze()
{
    Service opened;
    opened.scm.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (opened.scm)
        opened.service.reset(OpenServiceW(opened.scm.get(), L"zadiruze", SERVICE_ALL_ACCESS));
    return opened;
}

struct ModuleCloser {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleCloser>;

// The manifest the loader reads for a program: RT_MANIFEST resource 1, as stored in the file.
int PrintManifest(const wchar_t* file)
{
    const Module module(LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    HRSRC resource = module ? FindResourceW(module.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : nullptr;
    HGLOBAL loaded = resource ? LoadResource(module.get(), resource) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) {
        printf("error=%lu\n", GetLastError());
        return 1;
    }
    fwrite(data, 1, SizeofResource(module.get(), resource), stdout);
    return 0;
}

std::vector<BYTE> QueryConfig2(SC_HANDLE service, DWORD level)
{
    DWORD needed = 0;
    QueryServiceConfig2W(service, level, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed + sizeof(void*));
    QueryServiceConfig2W(service, level, buffer.data(), static_cast<DWORD>(buffer.size()), &needed);
    return buffer;
}

int PrintConfig(SC_HANDLE service)
{
    DWORD needed = 0;
    QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service, config, needed, &needed)) {
        printf("error=%lu\n", GetLastError());
        return 1;
    }
    const std::vector<BYTE> description = QueryConfig2(service, SERVICE_CONFIG_DESCRIPTION);
    printf("type=%lu\nstart=%lu\nerror=%lu\npath=%s\ndisplay=%s\naccount=%s\ndescription=%s\n",
           config->dwServiceType, config->dwStartType, config->dwErrorControl,
           Utf8(config->lpBinaryPathName).c_str(), Utf8(config->lpDisplayName).c_str(),
           Utf8(config->lpServiceStartName).c_str(),
           Utf8(reinterpret_cast<const SERVICE_DESCRIPTIONW*>(description.data())->lpDescription).c_str());
    return 0;
}

int WaitState(SC_HANDLE service, DWORD state, DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    SERVICE_STATUS_PROCESS status = QueryStatus(service);
    while (status.dwCurrentState != state && GetTickCount64() < deadline) {
        Sleep(50);
        status = QueryStatus(service);
    }
    printf("state=%lu pid=%lu\n", status.dwCurrentState, status.dwProcessId);
    return status.dwCurrentState == state ? 0 : 1;
}

int Start(SC_HANDLE service)
{
    if (StartServiceW(service, 0, nullptr))
        printf("result=ok\n");
    else
        printf("result=error %lu\n", GetLastError());
    return 0;
}

int SendControl(SC_HANDLE service, DWORD control)
{
    SERVICE_STATUS status{};
    if (ControlService(service, control, &status))
        printf("result=ok state=%lu\n", status.dwCurrentState);
    else
        printf("result=error %lu\n", GetLastError());
    return 0;
}

int StopAndWait(SC_HANDLE service, DWORD timeoutMs)
{
    const SERVICE_STATUS_PROCESS running = QueryStatus(service);
    KernelHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                     running.dwProcessId));
    if (!process) {
        printf("error=no service process (%lu)\n", GetLastError());
        return 1;
    }
    SERVICE_STATUS status{};
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        printf("error=stop control failed (%lu)\n", GetLastError());
        return 1;
    }
    if (WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) {
        printf("error=service process still running\n");
        return 1;
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(process.get(), &exitCode);
    printf("exit=%lu\n", exitCode);
    return 0;
}

int HoldStart(SC_HANDLE service, const wchar_t* releaseFile)
{
    if (!StartServiceW(service, 0, nullptr)) {
        printf("error=start failed (%lu)\n", GetLastError());
        return 1;
    }
    const DWORD processId = QueryStatus(service).dwProcessId;
    if (!DebugActiveProcess(processId)) {
        printf("error=cannot attach (%lu)\n", GetLastError());
        return 1;
    }
    DebugSetProcessKillOnExit(FALSE);
    printf("held state=%lu\n", QueryStatus(service).dwCurrentState);
    fflush(stdout);
    const ULONGLONG deadline = GetTickCount64() + 600000;
    while (GetFileAttributesW(releaseFile) == INVALID_FILE_ATTRIBUTES && GetTickCount64() < deadline)
        Sleep(100);
    DebugActiveProcessStop(processId);
    return 0;
}

int CountProcesses(const wchar_t* name)
{
    KernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        count += wcscmp(entry.szExeFile, name) == 0;
    return count;
}

int WaitCount(const wchar_t* name, int expected, DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    int count = CountProcesses(name);
    while (count != expected && GetTickCount64() < deadline) {
        Sleep(100);
        count = CountProcesses(name);
    }
    printf("count=%d\n", count);
    return count == expected ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // Line ends as "\n" alone, for the shell scripts that read the output.
    _setmode(_fileno(stdout), _O_BINARY);
    const std::wstring command = argc > 1 ? argv[1] : L"";
    auto number = [&](int index) { return index < argc ? wcstoul(argv[index], nullptr, 0) : 0; };
    if (command == L"console-session") {
        printf("%lu\n", WTSGetActiveConsoleSessionId());
        return 0;
    }
    if (command == L"wait-count" && argc == 5)
        return WaitCount(argv[2], static_cast<int>(number(3)), number(4));
    if (command == L"manifest" && argc == 3)
        return PrintManifest(argv[2]);

    Service opened = OpenZadiruze();
    if (!opened.service) {
        const DWORD error = GetLastError();
        if (error != ERROR_SERVICE_DOES_NOT_EXIST) {
            printf("error=%lu\n", error);
            return 1;
        }
        printf("missing\n");
        return kMissing;
    }
    SC_HANDLE service = opened.service.get();
    if (command == L"config")
        return PrintConfig(service);
    if (command == L"start")
        return Start(service);
    if (command == L"wait-state" && argc == 4)
        return WaitState(service, number(2), number(3));
    if (command == L"control" && argc == 3)
        return SendControl(service, number(2));
    if (command == L"stop" && argc == 3)
        return StopAndWait(service, number(2));
    if (command == L"hold-start" && argc == 3)
        return HoldStart(service, argv[2]);
    fprintf(stderr, "usage: svcprobe config | start | wait-state STATE MS | control CODE | stop MS | "
                    "console-session | wait-count NAME N MS | manifest FILE | hold-start RELEASE\n");
    return 64;
}
