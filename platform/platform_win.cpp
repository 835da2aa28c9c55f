/*
 * Win32 versions of the platform calls; the service host starts by bare name unchecked, and the
 * listener is never looked up.
 */
#include "platform.h"

#include <windows.h>
#include <shellapi.h>

namespace platform {

std::wstring commandLine()
{
    return GetCommandLineW();
}

void showErrorBox(const std::wstring& text, const std::wstring& caption)
{
    MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_ICONERROR);
}

std::wstring startServiceHost()
{
    ShellExecuteW(nullptr, L"open", L"HarborService.exe", L"", nullptr, SW_HIDE);
    return {};
}

std::wstring foreignListener(unsigned short)
{
    return {};
}

BatchInterpreter batchInterpreter()
{
    // /c makes cmd run the file, then exit.
    return {L"cmd.exe", {L"/c"}};
}

} // namespace platform
