#include "nativepath.h"

bit7z::tstring toNativeString(const QString& text)
{
    return text.toStdWString();
}

QString fromNativeString(const bit7z::tstring& text)
{
    return QString::fromStdWString(text);
}
