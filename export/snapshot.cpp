#include "snapshot.h"

#include "filecopy.h"

#include <QDir>
#include <QDirIterator>
#include <QStorageInfo>

namespace {

constexpr std::uint64_t kMarginBytes = 64ull * 1024 * 1024;
constexpr std::uint64_t kMarginDivisor = 20; // 5 %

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
    QFile::setPermissions(staging, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QDir from(root);
    const QDir to(staging);
    for (const ExamData::Entry& entry : data.entries) {
        const bool ok = entry.isDirectory ? to.mkpath(entry.path)
                                          : copyExamFile(from.filePath(entry.path), to.filePath(entry.path), error);
        if (!ok) {
            if (entry.isDirectory)
                error = QStringLiteral("无法创建目录 %1").arg(to.filePath(entry.path));
            remove();
            return false;
        }
    }
    // Folder times last, once nothing is added to them any more; deepest first.
    for (auto entry = data.entries.rbegin(); entry != data.entries.rend(); ++entry) {
        if (entry->isDirectory && !copyFolderAttributes(from.filePath(entry->path), to.filePath(entry->path), error)) {
            remove();
            return false;
        }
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
}
