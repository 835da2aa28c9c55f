#pragma once

#include "bit7zlibrary.hpp"
#include "bitformat.hpp"
#include "bittypes.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace bit7z {

namespace detail {
struct InputItem;
}

// Called once with the number of bytes the archive's items hold, before they are read.
using TotalCallback = std::function<void(std::uint64_t totalSize)>;
// Called as the items are read with the bytes read so far; returning false stops the writing.
using ProgressCallback = std::function<bool(std::uint64_t processedSize)>;

// Collects files and directory trees and writes them into a new archive.
// Inputs are indexed when added, so a missing input fails at once; compressTo reads their contents.
class BitArchiveWriter
{
public:
    BitArchiveWriter(const Bit7zLibrary& library, const BitInOutFormat& format);
    ~BitArchiveWriter();

    BitArchiveWriter(const BitArchiveWriter&) = delete;
    BitArchiveWriter& operator=(const BitArchiveWriter&) = delete;

    // The directory itself and its whole tree, empty folders included, named from the directory's own name.
    // Inside the tree only files and folders are taken: a symbolic link is never followed (a link to a
    // folder is not descended into either) and a FIFO, socket or device is never opened.
    void addDirectory(const tstring& inDir);

    // One file, named inArchiveName or, when that is empty, by its file name. A symbolic link given here
    // is refused when the archive is written, never followed.
    void addFile(const tstring& inFile, const tstring& inArchiveName = tstring());

    // Encrypts the file contents with AES; the list of entries stays readable without the password.
    void setPassword(const tstring& password);

    // 7-Zip may call them from its own worker threads, one call at a time.
    void setTotalCallback(const TotalCallback& callback);
    void setProgressCallback(const ProgressCallback& callback);

    // Writes a new archive into outFile, which must not exist yet: an existing file is never
    // replaced. A failed write removes what it wrote. (A caller that must not show a half-written
    // archive under its name writes to a temporary name and renames it.) Entry names are the items' names as Unicode; on POSIX a byte of a
    // name that is not UTF-8 becomes "%XX" (its value in hex). Two items with one entry name are
    // refused (BitException), never written as two entries that one extraction would merge.
    void compressTo(const tstring& outFile);

private:
    const Bit7zLibrary& library_;
    BitInOutFormat format_;
    std::vector<detail::InputItem> items_;
    tstring password_;
    TotalCallback totalCallback_;
    ProgressCallback progressCallback_;
};

} // namespace bit7z
