#include "exportmarker.h"

#include "runlog.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSysInfo>

namespace {

const QByteArray kCopying = "copying";
const QByteArray kStopping = "stopping";
const QByteArray kRestarted = "restarted";
const QByteArray kRestartFailed = "restart-failed";
// QLockFile writes its lock in one call right after creating it: an empty or cut-short lock older
// than this was left by a process that died in between (a power cut), not one still writing it.
constexpr qint64 kLockWriteWindowMs = 10000;

bool writeMarker(const QString& path, const QByteArray& phase, QString& error)
{
    // Written whole or not at all, and on the disk before the server is stopped.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(phase) == phase.size() && file.commit())
        return true;
    error = QStringLiteral("无法写入导出标记 %1: %2").arg(path, file.errorString());
    return false;
}

// Removes a lock that no live process of this machine can hold, which QLockFile would keep for ever
// (it cannot tell an empty or foreign lock from a live one without an age limit), with a run-log
// line saying why. A well-formed local lock is left to QLockFile, which checks its owner.
void removeStaleLock(const QString& lockPath, const RunLog& runLog)
{
    QFile file(lockPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray contents = file.read(4096);
    file.close();
    const QDateTime changed = QFileInfo(lockPath).lastModified();
    const bool recentlyWritten = qAbs(changed.msecsTo(QDateTime::currentDateTime())) < kLockWriteWindowMs;
    const QString reason =
        staleExportLockReason(contents, QSysInfo::machineHostName(), QSysInfo::machineUniqueId(), recentlyWritten);
    if (reason.isEmpty() || !QFile::remove(lockPath))
        return;
    runLog.append(QStringLiteral("已删除无人持有的导出锁 %1: %2\r\n").arg(lockPath, reason));
}

} // namespace

QString exportMarkerPath(const QString& dataDir)
{
    return dataDir + QStringLiteral("/export.unfinished");
}

QString exportLockPath(const QString& dataDir)
{
    return dataDir + QStringLiteral("/export.lock");
}

bool takeExportLock(QLockFile& lock, const QString& dataDir, const RunLog& runLog)
{
    // Stale only when its owner is gone, however long an export takes.
    lock.setStaleLockTime(0);
    removeStaleLock(exportLockPath(dataDir), runLog);
    return lock.tryLock(0);
}

MarkerPhase parseExportMarker(const QByteArray& contents)
{
    if (contents == kCopying)
        return MarkerPhase::ServerRunning;
    if (contents == kRestarted)
        return MarkerPhase::ServerRestarted;
    return contents == kRestartFailed ? MarkerPhase::RestartFailed : MarkerPhase::ServerMayBeStopped;
}

QString staleExportLockReason(const QByteArray& contents, const QString& thisHostName,
                              const QByteArray& thisMachineId, bool recentlyWritten)
{
    const QList<QByteArray> lines = contents.split('\n');
    // pid, application and host, each ended by a line feed: anything shorter is cut short.
    if (lines.size() < 4) {
        if (recentlyWritten)
            return QString();
        return contents.isEmpty() ? QStringLiteral("锁文件为空") : QStringLiteral("锁文件不完整");
    }
    bool isNumber = false;
    const qint64 pid = lines.at(0).toLongLong(&isNumber);
    if (!isNumber)
        return QStringLiteral("锁文件内容无法识别");
    if (pid <= 0)
        return QStringLiteral("锁文件中的进程号 %1 无效").arg(pid);
    const QString hostName = QString::fromUtf8(lines.at(2));
    if (!hostName.isEmpty() && hostName != thisHostName)
        return QStringLiteral("锁属于另一台计算机 %1").arg(hostName);
    const QByteArray machineId = lines.size() > 4 ? lines.at(3) : QByteArray();
    if (!machineId.isEmpty() && !thisMachineId.isEmpty() && machineId != thisMachineId)
        return QStringLiteral("锁属于另一台计算机（机器标识不同）");
    return QString();
}

ExportMarker::ExportMarker(const QString& dataDir, const RunLog& runLog)
    : dataDir(dataDir), runLog(runLog), lock(exportLockPath(dataDir))
{
}

bool ExportMarker::begin(QString& error)
{
    if (!takeExportLock(lock, dataDir, runLog)) {
        error = lock.error() == QLockFile::LockFailedError ? QStringLiteral("另一个客户端正在导出数据")
                                                           : QStringLiteral("无法创建 %1").arg(exportLockPath(dataDir));
        return false;
    }
    if (!writeMarker(exportMarkerPath(dataDir), kCopying, error)) {
        lock.unlock();
        return false;
    }
    active = true;
    restartPending = false;
    return true;
}

bool ExportMarker::serverStopping(QString& error)
{
    return active && writeMarker(exportMarkerPath(dataDir), kStopping, error);
}

void ExportMarker::serverRestarted()
{
    QString ignored;
    if (active)
        writeMarker(exportMarkerPath(dataDir), kRestarted, ignored);
}

void ExportMarker::restartFailed()
{
    QString ignored;
    if (active)
        writeMarker(exportMarkerPath(dataDir), kRestartFailed, ignored);
    restartPending = true;
}

void ExportMarker::finish()
{
    if (!active)
        return;
    if (!restartPending)
        QFile::remove(exportMarkerPath(dataDir));
    lock.unlock();
    active = false;
}
