#include "snapshot.h"

#include "groupshare.h"
#include "nativepath.h"

#include <QDir>
#include <QDirIterator>
#include <QStorageInfo>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMarginBytes = 64ull * 1024 * 1024;
constexpr std::uint64_t kMarginDivisor = 20; // 5 %
// Enough to keep a disk's queue busy with small files; more only adds contention on the folders.
constexpr std::size_t kCopyThreads = 8;
// The coarsest timestamp granularity of a file system that may hold exam data (FAT's two seconds):
// a file whose times lie this close to the copy's start may have changed unseen after it was copied.
constexpr std::int64_t kTimestampGranularityNs = 2000000000;

QString megabytes(std::uint64_t bytes)
{
    return QString::number(double(bytes) / (1024 * 1024), 'f', 1) + QStringLiteral(" MB");
}

QString shown(const fs::path& path)
{
    return fromNativeString(genericNative(path));
}

QString errorText(const std::error_code& error)
{
    return QString::fromLocal8Bit(error.message().c_str());
}

} // namespace

bool mustCopyAgain(const FileStamp& copied, const FileStamp& now, std::int64_t copyStartNs)
{
    const std::int64_t safelyBefore = copyStartNs - kTimestampGranularityNs;
    return copied != now || copied.modifiedNs >= safelyBefore || copied.changedNs >= safelyBefore;
}

Snapshot::~Snapshot()
{
    remove();
}

std::uint64_t Snapshot::requiredBytes(std::uint64_t totalBytes)
{
    return totalBytes + totalBytes / kMarginDivisor + kMarginBytes;
}

bool Snapshot::copy(const QString& root, const ExamData& data, const QString& staging, QString& error)
{
    const QStorageInfo storage(QFileInfo(staging).absolutePath());
    const std::uint64_t available = storage.isValid() ? static_cast<std::uint64_t>(storage.bytesAvailable()) : 0;
    if (available < requiredBytes(data.totalBytes)) {
        error = QStringLiteral("磁盘空间不足（需要 %1，可用 %2）")
                    .arg(megabytes(requiredBytes(data.totalBytes)), megabytes(available));
        return false;
    }
    if (!QDir().mkdir(staging)) {
        error = QStringLiteral("无法创建目录 %1").arg(staging);
        return false;
    }
    stagingDir = staging;
    sourceRoot = fs::path(toNativeString(root));
    copied.clear();
    shareFolderWithGroup(staging);
    // The folder was made just now: its time is the file system's own clock as the copy begins, in
    // the granularity the data's times have (mustCopyAgain's margin covers data on another one).
    FileStamp start;
    if (!readFileStamp(toNativeString(staging), start, error)) {
        remove();
        return false;
    }
    copyStartNs = start.modifiedNs;

    Files files;
    for (const ExamData::Entry& entry : data.entries)
        if (!entry.isDirectory)
            files.push_back(&entry);
    if (!makeFolders(data, error) || !copyFiles(files, Server::Running, error)) {
        remove();
        return false;
    }
    return true;
}

bool Snapshot::bringUpToDate(const ExamData& data, QString& error)
{
    Files changed;
    for (const ExamData::Entry& entry : data.entries) {
        const auto found = copied.find(entry.path);
        const bool sameKind = found != copied.end() && found->isDirectory == entry.isDirectory;
        if (sameKind)
            found->listed = true;
        if (entry.isDirectory)
            continue;
        if (!sameKind || !found->current || mustCopyAgain(found->stamp, entry.stamp, copyStartNs)) {
            changed.push_back(&entry);
            if (sameKind)
                found->current = false;
        }
    }
    copiedAgain_ = changed.size();
    if (!removeWhatIsGone(error) || !makeFolders(data, error) || !copyFiles(changed, Server::Stopped, error)
        || !copyFolderTimes(data, error)) {
        remove();
        return false;
    }
    return true;
}

fs::path Snapshot::target(const QString& entryPath) const
{
    return fs::path(toNativeString(stagingDir)) / toNativeString(entryPath);
}

// Each entry is copied from its own name to its name in the archive, so the packer stores the
// snapshot's names as they are.
bool Snapshot::makeFolders(const ExamData& data, QString& error)
{
    for (const ExamData::Entry& entry : data.entries) {
        if (!entry.isDirectory || copied.contains(entry.path))
            continue;
        std::error_code failure;
        if (!fs::create_directory(target(entry.path), failure) && failure) {
            error = QStringLiteral("无法创建目录 %1: %2").arg(shown(target(entry.path)), errorText(failure));
            return false;
        }
        copied.insert(entry.path, {true, true, false, entry.stamp});
    }
    return true;
}

// What the last listing did not find, found as another kind of entry, or found changed leaves the
// copy; the rest waits for the next listing.
bool Snapshot::removeWhatIsGone(QString& error)
{
    removed_ = 0;
    for (auto it = copied.begin(); it != copied.end();) {
        if (it->listed && it->current) {
            it->listed = false;
            ++it;
            continue;
        }
        // A folder removed first has taken its files along: removing them then finds nothing.
        std::error_code failure;
        fs::remove_all(target(it.key()), failure);
        if (failure) {
            error = QStringLiteral("无法删除 %1: %2").arg(shown(target(it.key())), errorText(failure));
            return false;
        }
        if (!it->listed && !it->isDirectory)
            ++removed_;
        it = copied.erase(it);
    }
    return true;
}

// The time of a snapshot of many small files goes into opening, creating and closing files, not
// into moving bytes (a reflink moves none), so several copies run at once; the first failure
// stops the rest. While the server runs, a file that vanishes or shrinks is left out: the server
// changed it, and bringUpToDate copies it as it is then.
bool Snapshot::copyFiles(const Files& files, Server server, QString& error)
{
    std::vector<FileCopy> results(files.size(), FileCopy::Failed);
    std::vector<FileStamp> stamps(files.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    const auto work = [&] {
        for (std::size_t i = next++; i < files.size() && !failed; i = next++) {
            QString copyError;
            results[i] = copyExamFile(sourceRoot / files[i]->source, target(files[i]->path), stamps[i], copyError);
            if (results[i] == FileCopy::Copied || (server == Server::Running && results[i] == FileCopy::SourceChanged))
                continue;
            std::lock_guard<std::mutex> lock(errorMutex);
            if (!failed.exchange(true))
                error = copyError;
        }
    };
    const std::size_t threads = std::min<std::size_t>(kCopyThreads, std::max<std::size_t>(1, files.size() / 16));
    std::vector<std::thread> workers;
    for (std::size_t i = 1; i < threads; ++i)
        workers.emplace_back(work);
    work();
    for (std::thread& worker : workers)
        worker.join();
    if (failed)
        return false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (results[i] == FileCopy::Copied)
            copied.insert(files[i]->path, {false, true, false, stamps[i]});
    }
    return true;
}

// Folder times last, once nothing is added to them any more; deepest first.
bool Snapshot::copyFolderTimes(const ExamData& data, QString& error)
{
    for (auto entry = data.entries.rbegin(); entry != data.entries.rend(); ++entry) {
        if (entry->isDirectory && !copyFolderAttributes(sourceRoot / entry->source, target(entry->path), error))
            return false;
    }
    return true;
}

void Snapshot::remove()
{
    if (stagingDir.isEmpty())
        return;
    // A read-only folder copied from the exam data would keep its files.
    QDirIterator folders(stagingDir, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (folders.hasNext()) {
        const QString folder = folders.next();
        QFile::setPermissions(folder, QFile::permissions(folder) | QFile::WriteOwner | QFile::ExeOwner);
    }
    QDir(stagingDir).removeRecursively();
    stagingDir.clear();
    copied.clear();
}
