#include "nativefile.h"

#include <cwchar>

namespace nativefile {

DWORD copyNewFile(const std::wstring& source, const std::wstring& target)
{
    constexpr BOOL failIfExists = TRUE;
    return CopyFileW(source.c_str(), target.c_str(), failIfExists) ? ERROR_SUCCESS : GetLastError();
}

std::wstring errorText(DWORD error)
{
    wchar_t text[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  error, 0, text, sizeof text / sizeof text[0], nullptr);
    while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' || text[length - 1] == L' '))
        --length;
    if (length > 0)
        return std::wstring(text, length);
    std::swprintf(text, sizeof text / sizeof text[0], L"0x%08lx", static_cast<unsigned long>(error));
    return text;
}

} // namespace nativefile
