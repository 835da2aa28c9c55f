#include "runtime.h"

#include "handles.h"
#include "launcher.h"
#include "log.h"
#include "names.h"

namespace {

// Shared with the control handler without a lock: while the service runs, ServiceEntry only
// waits, and the handler signals the stop event after its last report.
SERVICE_STATUS_HANDLE statusHandle;
SERVICE_STATUS status;
DWORD checkPoint = 1;
KernelHandle stopEvent;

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
    ReportServiceStatus(SERVICE_STOP_PENDING, NO_ERROR, 0);
    // Every exam server by name, in every session, also those this service did not start.
    WinExec("taskkill /f /t /im corvid.exe", SW_HIDE);
    ReportServiceStatus(status.dwCurrentState, NO_ERROR, 0);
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
    ReportServiceStatus(SERVICE_STOPPED, NO_ERROR, 0);
    // The dispatcher call never comes back: the process ends here, with the kill command
    // started by the handler still running on its own.
    TerminateProcess(GetCurrentProcess(), 0);
}
