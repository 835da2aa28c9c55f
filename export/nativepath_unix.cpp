/*
 * Converts between QString and the archive library's UTF-8 strings.
 */
#include "nativepath.h"

bit7z::tstring toNativeString(const QString& text)
{
    return text.toStdString();
}

QString fromNativeString(const bit7z::tstring& text)
{
    return QString::fromStdString(text);
}
