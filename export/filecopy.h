#pragma once
// Copying exam data into a snapshot. filecopy_unix.cpp and filecopy_win.cpp implement it.
// Paths are the file system's own (a POSIX name need not be UTF-8); QString only carries messages.

#include <QString>

#include <filesystem>

// Copies a regular file to a new file (never replacing one), with the source's permissions and
// modification time. Shares the source's blocks where the file system can (a reflink), otherwise
// copies at disk speed inside the kernel; on Windows a plain copy. Safe to call from several
// threads at once.
bool copyExamFile(const std::filesystem::path& source, const std::filesystem::path& target, QString& error);

// Gives the folder target the permissions and modification time of the folder source.
bool copyFolderAttributes(const std::filesystem::path& source, const std::filesystem::path& target, QString& error);
