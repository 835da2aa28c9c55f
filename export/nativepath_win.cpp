// Compiled by the tests with mingw-w64 against the host's Qt headers (tests/win32), never linked
// there: Qt for Windows cannot be had where we build.
#include "nativepath.h"

bit7z::tstring toNativeString(const QString& text)
{
    return text.toStdWString();
}

QString fromNativeString(const bit7z::tstring& text)
{
    return QString::fromStdWString(text);
}
