// HarborService: makes sure the service "zadiruze" exists and the exam server runs, then either
// becomes the service (started by the SCM) or asks the SCM to start it (started any other way).
#include "install.h"
#include "log.h"
#include "names.h"
#include "runtime.h"

#include <windows.h>

namespace {

void ReportStartFailure()
{
    const std::string text = FormatMessageText(
        "开始服务失败, 错误码：%d，程序将清理已安装的服务", static_cast<int>(GetLastError()));
    LogMessage("%s", text.c_str());
    ShowErrorBox(text);
    if (RemoveInstalledService())
        return;
    const std::string removal =
        FormatMessageText("卸载服务失败, 错误码：%d", static_cast<int>(GetLastError()));
    LogMessage("%s", removal.c_str());
    ShowErrorBox(removal);
}

} // namespace

int main()
{
    OpenHarborLog();
    SERVICE_TABLE_ENTRYW serviceTable[] = {
        {const_cast<wchar_t*>(kServiceName), ServiceEntry},
        {nullptr, nullptr},
    };
    EnsureServiceInstalled();
    // Under the SCM the dispatcher never returns: the service ends the process without closing
    // the log, so what this run logged so far must be on disk now.
    FlushHarborLog();

    if (!StartServiceCtrlDispatcherW(serviceTable))
        ReportServiceEvent(L"StartServiceCtrlDispatcher");

    if (StartInstalledService())
        LogLine("启动服务成功!\r\n");
    else
        ReportStartFailure();
    CloseHarborLog();
    return 0;
}
