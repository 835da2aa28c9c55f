#pragma once

#include <string>

namespace bit7z {

// Paths and passwords in the platform's native encoding: UTF-16 on Windows, UTF-8 elsewhere.
#ifdef _WIN32
using tchar = wchar_t;
#else
using tchar = char;
#endif
using tstring = std::basic_string<tchar>;

} // namespace bit7z
