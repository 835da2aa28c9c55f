#include "runtime.h"

#include "handles.h"
#include "launcher.h"
#include "log.h"
#include "names.h"

namespace {

// Shared with the control handler without a lock: while the service runs, ServiceEntry only
// waits, and the handler signals the stop event after its last report and after it has set
// the kill command.
SERVICE_STATUS_HANDLE statusHandle;
SERVICE_STATUS status;
DWORD checkPoint = 1;
KernelHandle stopEvent;
KernelHandle killCommand;

// The kill command gets this long to end every exam server before the service reports STOPPED;
// the wait hint of the STOP_PENDING report that covers the wait leaves a second for that report.
constexpr DWORD kKillCommandLimitMs = 10000;
constexpr DWORD kKillCommandWaitHintMs = kKillCommandLimitMs + 1000;

// Started as WinExec would start it (looked for beside the program first, window hidden), but
// with a handle to wait on. Every exam server by name, in every session, also those this
// service did not start.
KernelHandle StartKillCommand()
{
    wchar_t commandLine[] = L"taskkill /f /t /im corvid.exe";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        LogMessage("无法启动结束corvid.exe的命令, 错误码：%d", static_cast<int>(GetLastError()));
        return nullptr;
    }
    const KernelHandle thread(process.hThread);
    return KernelHandle(process.hProcess);
}

// A kill command left running after STOPPED would kill the exam server of the next service
// life (a start right after the stop), so one that overruns its limit is ended as well.
void WaitForKillCommand(HANDLE command)
{
    if (WaitForSingleObject(command, kKillCommandLimitMs) == WAIT_OBJECT_0)
        return;
    TerminateProcess(command, 1);
    LogLine("结束corvid.exe的命令10秒内未完成，已终止该命令，服务仍将停止!\r\n");
}

} // namespace

void ReportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint)
{
    status.dwCurrentState = state;
    status.dwWin32ExitCode = exitCode;
    status.dwWaitHint = waitHint;
    status.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
    status.dwCheckPoint =
        state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : checkPoint++;
    SetServiceStatus(statusHandle, &status);
}

void WINAPI ServiceControlHandler(DWORD control)
{
    // The service accepts STOP alone, so the SCM never sends SHUTDOWN; it is treated alike.
    if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN)
        return;
    // A repeated stop while the service thread waits for the kill command changes nothing.
    if (WaitForSingleObject(stopEvent.get(), 0) == WAIT_OBJECT_0)
        return;
    ReportServiceStatus(SERVICE_STOP_PENDING, NO_ERROR, 0);
    killCommand = StartKillCommand();
    // The handler returns at once; the service thread waits for the kill command.
    ReportServiceStatus(status.dwCurrentState, NO_ERROR, kKillCommandWaitHintMs);
    SetEvent(stopEvent.get());
}

void WINAPI ServiceEntry(DWORD, LPWSTR*)
{
    statusHandle = RegisterServiceCtrlHandlerW(kServiceName, ServiceControlHandler);
    if (!statusHandle) {
        ReportServiceEvent(L"HarborServiceCtrlHandler");
        return;
    }
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwServiceSpecificExitCode = 0;
    ReportServiceStatus(SERVICE_START_PENDING, NO_ERROR, 3000);

    // A failed launch does not stop the service: the launcher's log tells what went wrong.
    LaunchServerInSession();

    stopEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stopEvent) {
        ReportServiceStatus(SERVICE_STOPPED, GetLastError(), 0);
        return;
    }
    ReportServiceStatus(SERVICE_RUNNING, NO_ERROR, 0);
    WaitForSingleObject(stopEvent.get(), INFINITE);
    if (killCommand)
        WaitForKillCommand(killCommand.get());
    // The process ends without closing the log: what the stop logged must be on disk now.
    FlushHarborLog();
    ReportServiceStatus(SERVICE_STOPPED, NO_ERROR, 0);
    // The dispatcher call never comes back: the process ends here, after the kill command.
    TerminateProcess(GetCurrentProcess(), 0);
}
