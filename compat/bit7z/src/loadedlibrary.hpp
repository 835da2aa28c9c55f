#pragma once

#include "sevenzip.hpp"
#include "system.hpp"

#include <string>

namespace bit7z::detail {

struct LoadedLibrary {
    ModuleHandle module;
    CreateObjectFunc createObject = nullptr;
    // True for builds whose IUnknown has a virtual destructor after Release (p7zip and 7-Zip
    // before 23 on POSIX); false for the Windows COM layout.
    bool virtualDestructor = false;
    std::string version;
};

struct InputItem {
    tstring sourcePath;
    std::wstring archiveName;
    FileInfo info;
};

} // namespace bit7z::detail
