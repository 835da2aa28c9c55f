// The fixed names of the service host.
#pragma once

inline constexpr wchar_t kServiceName[] = L"zadiruze";
inline constexpr wchar_t kServerImageName[] = L"corvid.exe";
// GBK, like every narrow text of the program.
inline constexpr char kMessageBoxCaption[] = "Vemo监考";
