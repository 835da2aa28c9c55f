#include "snapshot.h"

#include "filecopy.h"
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

QString megabytes(std::uint64_t bytes)
{
    return QString::number(double(bytes) / (1024 * 1024), 'f', 1) + QStringLiteral(" MB");
}

} // namespace

Snapshot::~Snapshot()
{
    remove();
}

std::uint64_t Snapshot::requiredBytes(std::uint64_t totalBytes)
{
    return totalBytes + totalBytes / kMarginDivisor + kMarginBytes;
}

bool Snapshot::take(const QString& root, const ExamData& data, const QString& staging, QString& error)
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
    shareFolderWithGroup(staging);

    // Each entry is copied from its own name to its name in the archive, so the packer stores the
    // snapshot's names as they are.
    const fs::path from(toNativeString(root));
    const fs::path to(toNativeString(staging));
    const auto target = [&to](const ExamData::Entry& entry) { return to / toNativeString(entry.path); };
    std::vector<const ExamData::Entry*> files;
    for (const ExamData::Entry& entry : data.entries) {
        std::error_code failure;
        if (!entry.isDirectory)
            files.push_back(&entry);
        else if (!fs::create_directory(target(entry), failure)) {
            error = QStringLiteral("无法创建目录 %1: %2")
                        .arg(fromNativeString(genericNative(target(entry))), QString::fromLocal8Bit(failure.message().c_str()));
            remove();
            return false;
        }
    }
    if (!copyFiles(files, from, to, error)) {
        remove();
        return false;
    }
    // Folder times last, once nothing is added to them any more; deepest first.
    for (auto entry = data.entries.rbegin(); entry != data.entries.rend(); ++entry) {
        if (entry->isDirectory && !copyFolderAttributes(from / entry->source, target(*entry), error)) {
            remove();
            return false;
        }
    }
    return true;
}

// The time of a snapshot of many small files goes into opening, creating and closing files, not
// into moving bytes (a reflink moves none), so several copies run at once; the first failure
// stops the rest.
bool Snapshot::copyFiles(const std::vector<const ExamData::Entry*>& files, const fs::path& from, const fs::path& to,
                         QString& error)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    const auto work = [&] {
        for (std::size_t i = next++; i < files.size() && !failed; i = next++) {
            QString copyError;
            if (copyExamFile(from / files[i]->source, to / toNativeString(files[i]->path), copyError))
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
    return !failed;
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
}
