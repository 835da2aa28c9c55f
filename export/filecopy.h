#pragma once
// Copying exam data into a snapshot. filecopy_unix.cpp and filecopy_win.cpp implement it.

#include <QString>

// Copies a regular file to a new file (never replacing one), with the source's permissions and
// modification time. Shares the source's blocks where the file system can (a reflink), otherwise
// copies at disk speed inside the kernel; on Windows a plain copy.
bool copyExamFile(const QString& source, const QString& target, QString& error);

// Gives the folder target the permissions and modification time of the folder source.
bool copyFolderAttributes(const QString& source, const QString& target, QString& error);
