#pragma once

#include "bit7zlibrary.hpp"
#include "bitformat.hpp"
#include "bittypes.hpp"

#include <cstdint>
#include <memory>

namespace bit7z {

namespace detail {
class OpenArchive;
}

// An archive opened for reading. The constructor opens it and throws BitException when the file is
// missing or is not an archive of that format.
class BitArchiveReader
{
public:
    BitArchiveReader(const Bit7zLibrary& library, const tstring& inArchive, const BitInFormat& format,
                     const tstring& password = tstring());
    ~BitArchiveReader();

    BitArchiveReader(const BitArchiveReader&) = delete;
    BitArchiveReader& operator=(const BitArchiveReader&) = delete;

    // Entries in the archive, folders included.
    std::uint32_t itemsCount() const;

    // Decodes every entry with the password, writing nothing, and checks each one's CRC; throws
    // BitException naming the first entry that fails and why (data error, CRC error, wrong password).
    void test() const;

private:
    std::unique_ptr<detail::OpenArchive> archive_;
};

} // namespace bit7z
