/*
 * Builds the entry list by walking "uploads" and then "logs" depth-first and finally the database
 * files at the root, each through addEntry. That gives every entry the same escaping and adds its
 * size to totalBytes once. listTreeOf adds a folder before recursing into it, which keeps each
 * folder ahead of its contents. Entries that are neither files nor folders produce only a leftOut
 * text. A failing listFolder or readFileStamp ends the whole listing with its error, while errors
 * from symlink_status and read_symlink are ignored.
 */
#include "examdata.h"

#include "entryname.h"
#include "nativepath.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Appended to the database's full name: "exam.db" gives "exam.db-wal" and "exam.db-journal".
const char* const kJournalSuffixes[] = {"-wal", "-journal"};

QString shown(const fs::path& path)
{
    return fromNativeString(genericNative(path));
}

QString errorText(const std::error_code& error)
{
    return QString::fromLocal8Bit(error.message().c_str());
}

// The run-log text of an entry that is neither a regular file nor a folder.
QString leftOutText(const fs::path& path, const QString& name, bool isLink)
{
    if (isLink) {
        std::error_code ignored;
        // The read_symlink error is ignored, so a target that cannot be read shows as an empty
        // path.
        return QStringLiteral("导出时跳过符号链接: %1 -> %2").arg(name, shown(fs::read_symlink(path, ignored)));
    }
    return QStringLiteral("导出时跳过特殊文件: %1").arg(name);
}

bool isDatabaseName(const fs::path& path)
{
    const fs::path extension = path.extension();
    // Only these two spellings count; "x.Db" is not taken.
    return extension == ".db" || extension == ".DB";
}

// Adds an entry under its name in the archive, noting a name that cannot be stored as it is.
void addEntry(ExamData& data, const fs::path& relative, bool isDirectory, FileStamp stamp)
{
    // A folder's listed size is dropped, so totalBytes counts only file data.
    if (isDirectory)
        stamp.size = 0;
    const bit7z::tstring native = genericNative(relative);
    const bit7z::tstring stored = archiveEntryName(native);
    const QString name = fromNativeString(stored);
    // The names differ only when escaping happened, so on Windows no note is ever added.
    if (stored != native)
        data.leftOut << QStringLiteral("导出时文件名无法原样保存，在归档中改为: %1").arg(name);
    data.entries.push_back({name, isDirectory, relative, stamp});
    data.totalBytes += stamp.size;
}

// Adds what the folder relative holds, each folder followed by its own tree.
bool listTreeOf(const fs::path& root, const fs::path& relative, ExamData& data, QString& error)
{
    std::vector<FolderEntry> entries;
    if (!listFolder(root / relative, entries, error))
        return false;
    for (const FolderEntry& entry : entries) {
        const fs::path child = relative / entry.name;
        switch (entry.kind) {
        case FolderEntry::Kind::Folder:
            addEntry(data, child, true, entry.stamp);
            if (!listTreeOf(root, child, data, error))
                return false;
            break;
        case FolderEntry::Kind::File:
            addEntry(data, child, false, entry.stamp);
            break;
        default:
            // Links and every kind other than Folder or File go here; isLink only chooses which
            // text is written.
            data.leftOut << leftOutText(root / child, shown(child), entry.kind == FolderEntry::Kind::Link);
        }
    }
    return true;
}

// Adds one folder's whole tree under its relative name.
bool listTree(const fs::path& root, const QString& name, ExamData& data, QString& error)
{
    const fs::path relative(toNativeString(name));
    FileStamp stamp;
    if (!readFileStamp(root / relative, stamp, error))
        return false;
    addEntry(data, relative, true, stamp);
    return listTreeOf(root, relative, data, error);
}

} // namespace

bool listDatabaseFiles(const QString& root, QStringList& names, QStringList& leftOut, QString& error)
{
    const fs::path base(toNativeString(root));
    // A companion is taken when it is a regular file, and noted when something else has its name.
    const auto take = [&](const fs::path& path) {
        std::error_code ignored;
        // symlink_status does not follow links, so a link named like a database or companion is
        // noted, not taken.
        const fs::file_status status = fs::symlink_status(path, ignored);
        const QString name = fromNativeString(path.filename().native());
        if (fs::is_regular_file(status))
            names << name;
        else if (fs::exists(status))
            leftOut << leftOutText(path, name, fs::is_symlink(status));
        // The result tells the caller whether to look for companions; a missing companion is
        // neither taken nor noted.
        return fs::is_regular_file(status);
    };
    std::error_code failure;
    fs::directory_iterator entry(base, failure);
    // Iteration errors stop the loop at the first failure; a failure while opening root skips the
    // loop entirely.
    for (const fs::directory_iterator end; !failure && entry != end; entry.increment(failure)) {
        std::error_code ignored;
        // A folder named like a database is skipped with no run-log text.
        if (!isDatabaseName(entry->path()) || fs::is_directory(entry->symlink_status(ignored)))
            continue;
        if (take(entry->path())) {
            for (const char* suffix : kJournalSuffixes) {
                fs::path companion = entry->path();
                companion += suffix;
                take(companion);
            }
        }
    }
    if (failure)
        error = QStringLiteral("无法读取目录 %1: %2").arg(root, errorText(failure));
    return !failure;
}

bool listExamData(const QString& root, ExamData& data, QString& error)
{
    // Reset first, so a repeated call starts from an empty list.
    data = ExamData();
    const fs::path base(toNativeString(root));
    std::error_code failure;
    if (!fs::is_directory(base / "uploads", failure)) {
        error = QStringLiteral("找不到目录: %1").arg(root + QStringLiteral("/uploads"));
        return false;
    }
    if (!listTree(base, QStringLiteral("uploads"), data, error))
        return false;
    // A missing "logs" folder is not an error.
    if (fs::is_directory(base / "logs", failure) && !listTree(base, QStringLiteral("logs"), data, error))
        return false;

    QStringList databases;
    if (!listDatabaseFiles(root, databases, data.leftOut, error))
        return false;
    for (const QString& name : databases) {
        FileStamp stamp;
        if (!readFileStamp(base / toNativeString(name), stamp, error))
            return false;
        // Database entries come last, after both trees, under their bare file names.
        addEntry(data, toNativeString(name), false, stamp);
    }
    return true;
}
