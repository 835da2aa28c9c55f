#pragma once

#include "filecopy.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <vector>

// What an export takes from a folder laid out like the program directory: the "uploads" tree, the
// "logs" tree when there is one, and the database files directly in it with their SQLite journals.
//
// Only regular files and folders are exam data. A symbolic link is left out, never followed: the exam
// server writes none, its target lies outside the data or is packed anyway, and following one would
// pack whatever file it names with the client's rights. FIFOs, sockets and devices are left out too,
// since reading one may block or never end. Each left-out entry gets one run-log text.
// "uploads" and "logs" themselves are the installation's folders and are taken as they resolve.
// A name the archive cannot hold as it is gets its escaped form (archiveEntryName) and one run-log
// text too.
struct ExamData {
    struct Entry {
        QString path; // the name in the archive: relative to the root, forward slashes
        bool isDirectory = false;
        std::filesystem::path source; // relative to the root, as the file system names it
        FileStamp stamp; // as listed
    };
    std::vector<Entry> entries; // every folder before what it holds
    QStringList leftOut; // run-log texts: entries left out, and names stored escaped
    std::uint64_t totalBytes = 0;
};

// Lists the exam data under root. False with error when "uploads" is missing or a folder cannot be read.
bool listExamData(const QString& root, ExamData& data, QString& error);

// The database files directly in root, by name: every regular file whose extension is exactly ".db" or
// ".DB", each followed by its "-wal" and "-journal" companions when they exist as regular files; without
// them a backup loses the answers committed only to the journal. Left-out links and special files are
// added to leftOut. False with error when root cannot be read.
bool listDatabaseFiles(const QString& root, QStringList& names, QStringList& leftOut, QString& error);
