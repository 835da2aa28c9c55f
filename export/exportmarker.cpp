#include "exportmarker.h"

#include "appdirs.h"
#include "batchrunner.h"
#include "runlog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

const QString kMarkerName = QStringLiteral("export.unfinished");
const QString kLockName = QStringLiteral("export.lock");
const QByteArray kStopping = "stopping";
const QByteArray kRestarted = "restarted";
// restart.bat at start-up gets a limit, so that a hanging script cannot hold the start forever.
constexpr int kRecoveryRestartTimeoutMs = 60000;

// What an export leaves while it runs: "backup.<time stamp>.<pid>-<n>.tmp" from the archive writer
// and the snapshot folder "backup.<time stamp>.staging".
const QRegularExpression kLeftovers(QStringLiteral("^backup\\.\\d{4}(-\\d\\d){5}-\\d{3}\\.(\\d+-\\d+\\.tmp|staging)$"));

bool writeMarker(const QString& path, const QByteArray& phase, QString& error)
{
    // Written whole or not at all, and on the disk before the server is stopped.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(phase) == phase.size() && file.commit())
        return true;
    error = QStringLiteral("无法写入导出标记 %1: %2").arg(path, file.errorString());
    return false;
}

void configure(QLockFile& lock)
{
    // Stale only when its owner is gone, however long an export takes.
    lock.setStaleLockTime(0);
}

void removeLeftovers(const QString& programDir)
{
    QDir dir(programDir);
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!kLeftovers.match(name).hasMatch())
            continue;
        const QString path = dir.filePath(name);
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

} // namespace

ExportMarker::ExportMarker(const QString& programDir)
    : programDir(programDir), lock(programDir + QLatin1Char('/') + kLockName)
{
    configure(lock);
}

bool ExportMarker::begin(QString& error)
{
    if (!lock.tryLock(0)) {
        error = lock.error() == QLockFile::LockFailedError
                    ? QStringLiteral("另一个客户端正在导出数据")
                    : QStringLiteral("无法创建 %1").arg(programDir + QLatin1Char('/') + kLockName);
        return false;
    }
    if (!writeMarker(programDir + QLatin1Char('/') + kMarkerName, kStopping, error)) {
        lock.unlock();
        return false;
    }
    active = true;
    return true;
}

void ExportMarker::serverRestarted()
{
    QString ignored;
    if (active)
        writeMarker(programDir + QLatin1Char('/') + kMarkerName, kRestarted, ignored);
}

void ExportMarker::finish()
{
    if (!active)
        return;
    QFile::remove(programDir + QLatin1Char('/') + kMarkerName);
    lock.unlock();
    active = false;
}

void recoverCutShortExport(const QString& programDir, const QString& runLogPath)
{
    const QString markerPath = appdirs::dataDirectoryOf(programDir) + QLatin1Char('/') + kMarkerName;
    const QString lockPath = appdirs::dataDirectoryOf(programDir) + QLatin1Char('/') + kLockName;
    if (!QFileInfo::exists(markerPath) && !QFileInfo::exists(lockPath))
        return;
    // Taking the lock removes one left by a dead client; releasing it at the end removes the file.
    QLockFile lock(lockPath);
    configure(lock);
    if (!lock.tryLock(0)) {
        writeRunLog(runLogPath, QStringLiteral("上次导出的标记仍在，但导出仍在进行，未做处理\r\n"), QIODevice::Append);
        return;
    }
    if (!QFileInfo::exists(markerPath))
        return; // killed before its marker was written: the server was never stopped
    QFile marker(markerPath);
    // Anything but a marker saying the server is back means it may still be stopped.
    const bool serverMayBeStopped = !marker.open(QIODevice::ReadOnly) || marker.readAll() != kRestarted;
    marker.close();

    removeLeftovers(appdirs::dataDirectoryOf(programDir));
    QString line = QStringLiteral("上次导出被中断：已清理临时文件");
    QString restartError;
    if (serverMayBeStopped) {
        line += runBatchFile(programDir + QStringLiteral("/restart.bat"), kRecoveryRestartTimeoutMs, &restartError)
                    ? QStringLiteral("并重启考试服务")
                    : QStringLiteral("，重启考试服务失败: ") + restartError;
    }
    writeRunLog(runLogPath, line + QStringLiteral("\r\n"), QIODevice::Append);
    QFile::remove(markerPath);
}
