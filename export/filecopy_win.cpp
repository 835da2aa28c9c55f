// The Qt side of the Win32 copy: compiled by the tests with mingw-w64 against the host's Qt headers
// (tests/win32), never linked there, as Qt for Windows cannot be had where we build; the Win32
// calls themselves are in nativefile_win.cpp, which the tests run under Wine.
#include "filecopy.h"

#include "nativefile.h"

namespace {

std::wstring win32Path(std::filesystem::path path)
{
    return path.make_preferred().native();
}

QString failureText(const QString& what, const std::filesystem::path& path, DWORD failure)
{
    return QStringLiteral("%1 %2: %3")
        .arg(what, QString::fromStdWString(path.native()), QString::fromStdWString(nativefile::errorText(failure)));
}

FileStamp stampOf(const nativefile::FileState& state)
{
    return {state.volume, state.index, state.size, state.writeTime * 100, state.changeTime * 100};
}

bool isGone(DWORD failure)
{
    return failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND;
}

} // namespace

bool readFileStamp(const std::filesystem::path& path, FileStamp& stamp, QString& error)
{
    nativefile::FileState state;
    const DWORD failure = nativefile::readFileState(win32Path(path), state);
    if (failure != ERROR_SUCCESS) {
        error = failureText(QStringLiteral("无法读取文件信息"), path, failure);
        return false;
    }
    stamp = stampOf(state);
    return true;
}

bool listFolder(const std::filesystem::path& folder, std::vector<FolderEntry>& entries, QString& error)
{
    entries.clear();
    std::error_code failure;
    std::filesystem::directory_iterator entry(folder, failure);
    for (const std::filesystem::directory_iterator end; !failure && entry != end; entry.increment(failure)) {
        const std::filesystem::file_status status = entry->symlink_status(failure);
        if (failure)
            break;
        FolderEntry found{entry->path().filename(), FolderEntry::Kind::Other, {}};
        if (std::filesystem::is_symlink(status))
            found.kind = FolderEntry::Kind::Link;
        else if (std::filesystem::is_directory(status))
            found.kind = FolderEntry::Kind::Folder;
        else if (std::filesystem::is_regular_file(status))
            found.kind = FolderEntry::Kind::File;
        if (!readFileStamp(entry->path(), found.stamp, error))
            return false;
        entries.push_back(std::move(found));
    }
    if (failure)
        error = QStringLiteral("无法读取目录 %1: %2")
                    .arg(QString::fromStdWString(folder.native()), QString::fromLocal8Bit(failure.message().c_str()));
    return !failure;
}

FileCopy copyExamFile(const std::filesystem::path& source, const std::filesystem::path& target, FileStamp& stamp,
                      QString& error)
{
    nativefile::FileState state;
    DWORD failure = nativefile::readFileState(win32Path(source), state);
    if (failure == ERROR_SUCCESS) {
        stamp = stampOf(state);
        failure = nativefile::copyNewFile(win32Path(source), win32Path(target));
    }
    if (failure == ERROR_SUCCESS)
        return FileCopy::Copied;
    error = failureText(QStringLiteral("复制文件失败"), source, failure);
    return isGone(failure) ? FileCopy::SourceChanged : FileCopy::Failed;
}

bool copyFolderAttributes(const std::filesystem::path&, const std::filesystem::path&, QString&)
{
    // Folder times are not kept in a Windows snapshot; the archive's folder entries then carry the
    // time of the copy.
    return true;
}
