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

void shellStartHidden(const std::wstring& file)
{
    ShellExecuteW(nullptr, L"open", file.c_str(), L"", nullptr, SW_HIDE);
}

BatchInterpreter batchInterpreter()
{
    return {L"cmd.exe", {L"/c"}};
}

} // namespace platform
