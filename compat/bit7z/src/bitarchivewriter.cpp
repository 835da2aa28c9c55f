/*
 * Collects files and directory trees as input items, each with its metadata read when added and
 * the name it will have inside the archive, then writes them as a new archive through 7-Zip's
 * loaded library. addDirectory and addFile only append to items_, and the setters store what
 * compressTo later bundles into one settings object. compressTo refuses an existing output or
 * duplicate names, creates the file and hands everything to writeArchive for the library's
 * interface layout; any failure removes the partial file and throws BitException.
 */
#include "updatesession.hpp"

#include <bit7z/bitarchivewriter.hpp>
#include <bit7z/bitexception.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace bit7z {

namespace fs = std::filesystem;
using detail::InputItem;

namespace {

std::string shown(const fs::path& path)
{
    return detail::toUtf8(path.native());
}

// The entry name of path inside the archive: relative to base, with the system's separators,
// which 7-Zip's handler turns into the archive's own.
std::wstring entryName(const fs::path& path, const fs::path& base)
{
    // Example: /home/u/photos/a.jpg with base /home/u gives photos/a.jpg; on Windows the slash
    // becomes a backslash.
    return detail::toWide(path.lexically_relative(base).make_preferred().native());
}

InputItem indexItem(const fs::path& path, std::wstring archiveName)
{
    // Metadata is read now, when the item is added, so an unreadable path throws at once rather
    // than during writing.
    InputItem item{path.native(), std::move(archiveName), {}};
    std::string error;
    if (!detail::readFileInfo(item.sourcePath, item.info, error))
        throw BitException("无法读取文件信息 " + shown(path) + ": " + error);
    return item;
}

// Two entries with one name would make an extraction ask which one to keep, or keep the wrong one.
void refuseDuplicateNames(const std::vector<InputItem>& items)
{
    std::vector<const std::wstring*> names;
    for (const InputItem& item : items)
        names.push_back(&item.archiveName);
    // Sorting pointers avoids copying the names; comparison is exact, so names that differ only in
    // case are not duplicates.
    std::sort(names.begin(), names.end(), [](const auto* a, const auto* b) { return *a < *b; });
    const auto same = std::adjacent_find(names.begin(), names.end(), [](const auto* a, const auto* b) { return *a == *b; });
    if (same != names.end())
        throw BitException("归档中将有两个同名条目: " + detail::wideToUtf8(**same));
}

} // namespace

std::string detail::describeResult(HRESULT result)
{
    switch (result) {
    case E_OUTOFMEMORY_:
        return "内存不足";
    case E_ABORT_:
        return "操作被中止";
    default: {
        char code[16];
        // Example: E_FAIL_ gives 错误码 0x80004005; the 16-byte buffer holds those 10 characters and
        // the terminator.
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
        return std::string("错误码 ") + code;
    }
    }
}

BitArchiveWriter::BitArchiveWriter(const Bit7zLibrary& library, const BitInOutFormat& format)
    : library_(library), format_(format)
{
}

BitArchiveWriter::~BitArchiveWriter() = default;

void BitArchiveWriter::addDirectory(const tstring& inDir)
{
    // A trailing separator would make the directory's own name empty.
    fs::path directory = fs::path(inDir).lexically_normal();
    // Example: /home/u/photos/ keeps its trailing separator after normalizing, has no filename,
    // and becomes /home/u/photos.
    if (!directory.has_filename())
        directory = directory.parent_path();
    std::error_code status;
    if (!fs::is_directory(directory, status))
        throw BitException((fs::exists(directory, status) ? "不是目录: " : "找不到目录: ") + shown(directory));

    const fs::path base = directory.parent_path();
    std::vector<InputItem> found{indexItem(directory, entryName(directory, base))};
    std::error_code walkError;
    fs::recursive_directory_iterator walk(directory, walkError);
    for (const fs::recursive_directory_iterator end; !walkError && walk != end; walk.increment(walkError)) {
        // symlink_status describes a link itself, so links, like sockets and FIFOs, count as
        // neither file nor directory and are skipped; the iterator does not descend into linked
        // directories either.
        const fs::file_status status = walk->symlink_status(walkError);
        if (!walkError && (fs::is_regular_file(status) || fs::is_directory(status)))
            found.push_back(indexItem(walk->path(), entryName(walk->path(), base)));
    }
    if (walkError)
        throw BitException("无法读取目录 " + shown(directory) + ": " + walkError.message());
    // Items reach items_ only after the whole walk succeeded, so a failed call leaves the list
    // unchanged.
    items_.insert(items_.end(), found.begin(), found.end());
}

void BitArchiveWriter::addFile(const tstring& inFile, const tstring& inArchiveName)
{
    const fs::path file(inFile);
    InputItem item = indexItem(file, {});
    if (item.info.isDirectory)
        throw BitException("不是文件: " + shown(file));
    // Without a name the entry is the bare file name at the archive's root; a given name gets
    // native separators.
    item.archiveName = detail::toWide(inArchiveName.empty() ? file.filename().native()
                                                            : fs::path(inArchiveName).make_preferred().native());
    items_.push_back(std::move(item));
}

void BitArchiveWriter::setPassword(const tstring& password)
{
    password_ = password;
}

void BitArchiveWriter::setTotalCallback(const TotalCallback& callback)
{
    totalCallback_ = callback;
}

void BitArchiveWriter::setProgressCallback(const ProgressCallback& callback)
{
    progressCallback_ = callback;
}

void BitArchiveWriter::compressTo(const tstring& outFile)
{
    const std::string shownOutput = detail::toUtf8(outFile);
    // Checked before anything is created, so an archive that already exists is never touched, not
    // even removed on failure.
    if (detail::fileExists(outFile))
        throw BitException("归档文件已存在: " + shownOutput);
    refuseDuplicateNames(items_);

    // Created exclusively, so a file that appeared meanwhile is never written over, and removed
    // again when the writing fails.
    detail::NativeFile output;
    std::string error;
    if (!output.createNew(outFile, error))
        throw BitException("无法创建归档文件 " + shownOutput + ": " + error);

    const detail::LoadedLibrary& library = *library_.loaded_;
    const detail::UpdateSettings settings{detail::toWide(password_), totalCallback_, progressCallback_};
    std::string failure;
    try {
        // Both branches run the same writer over the IUnknown layout the loaded library was built
        // with; failure stays empty on success.
        failure = library.virtualDestructor
                      ? detail::writeArchive<detail::VirtualDestructorLayout>(library, format_.value(), items_,
                                                                              settings, output, shownOutput)
                      : detail::writeArchive<detail::ComLayout>(library, format_.value(), items_, settings, output,
                                                                shownOutput);
    } catch (...) {
        output.close(error);
        detail::removeFile(outFile);
        throw;
    }
    // An archive whose close reports an error is treated as failed too.
    if (failure.empty() && !output.close(error))
        failure = "写入归档失败 " + shownOutput + ": " + error;
    if (!failure.empty()) {
        // After a failed close the handle is already reset and this returns at once; otherwise it
        // releases the file before removal.
        output.close(error);
        detail::removeFile(outFile);
        throw BitException(failure);
    }
}

} // namespace bit7z
