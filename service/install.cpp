#include "install.h"

#include "lasterror.h"
#include "log.h"
#include "names.h"

#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>

namespace {

constexpr wchar_t kServiceDescription[] =
    L"Vemo监考服务，如果此服务被禁用，这台计算机将无法作为Vemo考试的监考机器，所有依赖此服务的程序也将不可用";

// The exam server's ports; the quotes around each rule name belong to the command.
constexpr const char* kFirewallCommands[] = {
    "netsh advfirewall firewall add rule name=\"ZadiRuze TCP In\" protocol=TCP dir=in "
    "localport=3126-3127 action=allow",
    "netsh advfirewall firewall add rule name=\"ZadiRuze UDP IN\" protocol=UDP dir=in "
    "localport=9811-9812 action=allow",
    "netsh advfirewall firewall add rule name=\"ZadiRuze UDP OUT\" protocol=UDP dir=out "
    "localport=9811-9812 action=allow",
};

ServiceHandle OpenServiceManager()
{
    return ServiceHandle(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
}

bool ServiceIsRegistered()
{
    ServiceHandle scm = OpenServiceManager();
    if (!scm)
        return false;
    return ServiceHandle(OpenServiceW(scm.get(), kServiceName, SERVICE_QUERY_CONFIG)) != nullptr;
}

// Fire and forget: nobody waits for the rules, they may land after the service started.
void StartFirewallCommands()
{
    for (const char* command : kFirewallCommands)
        WinExec(command, SW_HIDE);
}

// A path cut short would register a service that points at a wrong program.
void ReportCommandTooLong()
{
    const char* text = "服务程序路径过长，无法创建服务!";
    LogMessage("%s", text);
    ShowErrorBox(text);
}

void StartServerIfMissing()
{
    if (IsProcessRunning(kServerImageName))
        return;
    LogLine("corvid.exe未运行，重新运行!\r\n");
    // The shell resolves the bare name against the current directory and the search path.
    ShellExecuteW(nullptr, L"open", kServerImageName, L"", nullptr, SW_HIDE);
}

} // namespace

void EnsureServiceInstalled()
{
    wchar_t modulePath[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, modulePath, MAX_PATH);
    if (length == 0) {
        printf("GetModuleFileName Error! (%d)\n", static_cast<int>(GetLastError()));
        return;
    }
    // Also false when the module path itself filled the buffer and was cut.
    const bool commandFits = length + 2 < MAX_PATH;
    wchar_t quotedCommand[MAX_PATH] = {};
    if (commandFits)
        swprintf(quotedCommand, MAX_PATH, L"\"%ls\"", modulePath);

    ServiceHandle scm;
    ServiceHandle service;
    if (ServiceIsRegistered()) {
        service = OpenInstalledService(scm);
        LogLine("服务已创建!\r\n");
    } else {
        StartFirewallCommands();
        if (commandFits)
            service = CreateServiceEntry(scm, quotedCommand);
        else
            ReportCommandTooLong();
        LogLine("重新创建服务!\r\n");
    }

    if (!service) {
        LogLine("创建服务失败!\r\n");
        return;
    }
    LogLine("创建服务成功!\r\n");
    StartServerIfMissing();
}

ServiceHandle OpenInstalledService(ServiceHandle& scm)
{
    scm = OpenServiceManager();
    if (!scm) {
        LogMessage("OpenSCManager失败, 错误码：%d", static_cast<int>(GetLastError()));
        return nullptr;
    }
    ServiceHandle service(OpenServiceW(scm.get(), kServiceName, SERVICE_ALL_ACCESS));
    if (!service)
        LogMessage("OpenService失败, 错误码：%d", static_cast<int>(GetLastError()));
    return service;
}

ServiceHandle CreateServiceEntry(ServiceHandle& scm, const wchar_t* quotedCommand)
{
    scm = OpenServiceManager();
    if (!scm)
        return nullptr;
    ServiceHandle service(CreateServiceW(scm.get(), kServiceName, kServiceName, SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                         SERVICE_ERROR_NORMAL, quotedCommand, nullptr, nullptr,
                                         nullptr, nullptr, nullptr));
    if (!service)
        return nullptr;
    SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(kServiceDescription)};
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description))
        printf("设置服务描述失败!");
    return service;
}

bool StartInstalledService()
{
    LastErrorOnExit lastError;
    ServiceHandle scm;
    ServiceHandle service = OpenInstalledService(scm);
    if (!service) {
        lastError.keep();
        return false;
    }
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.get(), &status)) {
        LogMessage("开始查询服务失败, 错误码：%d，程序将清理已安装的服务",
                   static_cast<int>(lastError.keep()));
        return false;
    }
    if (status.dwCurrentState == SERVICE_RUNNING)
        return true;
    // 1056: the service is already on its way (start pending, or a start from elsewhere won the
    // race); it must not be taken for a failure that removes a healthy service.
    if (StartServiceW(service.get(), 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING)
        return true;
    LogMessage("StartService, 错误码：%d，程序将清理已安装的服务", static_cast<int>(lastError.keep()));
    return false;
}

bool RemoveInstalledService()
{
    LastErrorOnExit lastError;
    ServiceHandle scm;
    ServiceHandle service = OpenInstalledService(scm);
    SERVICE_STATUS status{};
    if (!service || !QueryServiceStatus(service.get(), &status)) {
        const int error = static_cast<int>(lastError.keep());
        LogStampedMessage("%s 卸载服务，查询服务失败！错误码：%d \r\n", LogTimestamp().c_str(), error);
        return false;
    }
    // Nothing waits for the stop; the deletion takes effect once the service has ended.
    if (status.dwCurrentState != SERVICE_STOPPED)
        ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    if (DeleteService(service.get())) {
        printf("卸载服务成功！\n");
        return true;
    }
    const int error = static_cast<int>(lastError.keep());
    LogStampedMessage("%s 卸载服务失败！服务状态码：%d, 错误码：%d \r\n", LogTimestamp().c_str(),
                      static_cast<int>(status.dwCurrentState), error);
    return false;
}

bool IsProcessRunning(const wchar_t* imageName)
{
    const KernelHandle snapshot = platform::ownHandle(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (wcscmp(entry.szExeFile, imageName) == 0)
            return true;
    }
    return false;
}
