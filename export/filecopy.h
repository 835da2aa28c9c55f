#pragma once
// Copying exam data into a snapshot. filecopy_unix.cpp and filecopy_win.cpp implement it.
// Paths are the file system's own (a POSIX name need not be UTF-8); QString only carries messages.

#include <QString>

#include <cstdint>
#include <filesystem>
#include <vector>

// What tells one state of a file from another without reading it: which file it is (device and file
// number), its size, its last modification and its last status change, in nanoseconds of the file
// system's clock. No program can set the status change time, so a file rewritten and given its old
// modification time back still shows.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    bool operator==(const FileStamp& other) const
    {
        return device == other.device && file == other.file && size == other.size
               && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// The stamp of the file or folder path names, not following a symbolic link.
bool readFileStamp(const std::filesystem::path& path, FileStamp& stamp, QString& error);

struct FolderEntry {
    enum class Kind { File, Folder, Link, Other };
    std::filesystem::path name;
    Kind kind = Kind::Other;
    FileStamp stamp;
};

// The entries of a folder (a link to one is followed), in the order the file system gives them, each
// with its kind and stamp, links not followed. Asks the system about each entry relative to the open
// folder, not by its whole path: with tens of thousands of files, looking up whole paths is most of
// the time.
bool listFolder(const std::filesystem::path& folder, std::vector<FolderEntry>& entries, QString& error);

enum class FileCopy {
    Copied,
    SourceChanged, // the source vanished, is no regular file any more, or shrank while it was copied;
                   // nothing of the copy is left
    Failed,
};

// Copies a regular file to a new file (never replacing one), with the source's permissions and
// modification time; stamp is the source's as the copy began. Shares the source's blocks where the
// file system can (a reflink), otherwise copies at disk speed inside the kernel; on Windows a plain
// copy. error says why when the result is not Copied. Safe to call from several threads at once.
FileCopy copyExamFile(const std::filesystem::path& source, const std::filesystem::path& target, FileStamp& stamp,
                      QString& error);

// Gives the folder target the permissions and modification time of the folder source.
bool copyFolderAttributes(const std::filesystem::path& source, const std::filesystem::path& target, QString& error);
