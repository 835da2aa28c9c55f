#pragma once

#include "bittypes.hpp"

#include <memory>
#include <string>

namespace bit7z {

namespace detail {
struct LoadedLibrary;
}

// 7-Zip's shared library ("7z.dll" on Windows, "7z.so" elsewhere), loaded for the object's lifetime.
// Throws BitException when the file is missing or is not 7-Zip's library.
class Bit7zLibrary
{
public:
    explicit Bit7zLibrary(const tstring& libraryPath);
    ~Bit7zLibrary();

    Bit7zLibrary(const Bit7zLibrary&) = delete;
    Bit7zLibrary& operator=(const Bit7zLibrary&) = delete;

    // 7-Zip's version, "26.02", as the library reports it (GetModuleProp, from 7-Zip 23 on and in
    // Debian's p7zip builds of 7-Zip's later sources); empty when it does not say.
    std::string version() const;

private:
    friend class BitArchiveReader;
    friend class BitArchiveWriter;
    std::unique_ptr<detail::LoadedLibrary> loaded_;
};

} // namespace bit7z
