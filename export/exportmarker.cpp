#include "exportmarker.h"

#include "appdirs.h"
#include "batchrunner.h"
#include "runlog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSysInfo>

namespace {

const QString kMarkerName = QStringLiteral("export.unfinished");
const QString kLockName = QStringLiteral("export.lock");
const QByteArray kStopping = "stopping";
const QByteArray kRestarted = "restarted";
const QByteArray kRestartFailed = "restart-failed";
// QLockFile writes its lock in one call right after creating it: an empty or cut-short lock older
// than this was left by a process that died in between (a power cut), not one still writing it.
constexpr qint64 kLockWriteWindowMs = 10000;

// What an export leaves while it runs: "backup.<time stamp>.<pid>-<n>.tmp" from the archive writer
// and the snapshot folder "backup.<time stamp>.staging". Anchored at the very end of the name: a
// name with anything after it, even a final line feed, is someone else's.
const QRegularExpression kLeftovers(QRegularExpression::anchoredPattern(
    QStringLiteral("backup\\.\\d{4}(-\\d\\d){5}-\\d{3}\\.(\\d+-\\d+\\.tmp|staging)")));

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

bool takeLock(QLockFile& lock, const QString& lockPath, const RunLog& runLog)
{
    removeStaleLock(lockPath, runLog);
    return lock.tryLock(0);
}

// The paths of what could not be removed (another account's files it may not delete, say).
QStringList removeLeftovers(const QString& programDir)
{
    QDir dir(programDir);
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QStringList left;
    for (const QString& name : names) {
        if (!kLeftovers.match(name).hasMatch())
            continue;
        const QString path = dir.filePath(name);
        const QFileInfo info(path);
        const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
        if (!removed)
            left << QDir::toNativeSeparators(path);
    }
    return left;
}

} // namespace

MarkerPhase parseExportMarker(const QByteArray& contents)
{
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

ExportMarker::ExportMarker(const QString& programDir, const RunLog& runLog)
    : programDir(programDir), runLog(runLog), lock(programDir + QLatin1Char('/') + kLockName)
{
    configure(lock);
}

bool ExportMarker::begin(QString& error)
{
    const QString lockPath = programDir + QLatin1Char('/') + kLockName;
    if (!takeLock(lock, lockPath, runLog)) {
        error = lock.error() == QLockFile::LockFailedError ? QStringLiteral("另一个客户端正在导出数据")
                                                           : QStringLiteral("无法创建 %1").arg(lockPath);
        return false;
    }
    if (!writeMarker(programDir + QLatin1Char('/') + kMarkerName, kStopping, error)) {
        lock.unlock();
        return false;
    }
    active = true;
    restartPending = false;
    return true;
}

void ExportMarker::serverRestarted()
{
    QString ignored;
    if (active)
        writeMarker(programDir + QLatin1Char('/') + kMarkerName, kRestarted, ignored);
}

void ExportMarker::restartFailed()
{
    QString ignored;
    if (active)
        writeMarker(programDir + QLatin1Char('/') + kMarkerName, kRestartFailed, ignored);
    restartPending = true;
}

void ExportMarker::finish()
{
    if (!active)
        return;
    if (!restartPending)
        QFile::remove(programDir + QLatin1Char('/') + kMarkerName);
    lock.unlock();
    active = false;
}

ExportRecovery recoverCutShortExport(const QString& programDir, const RunLog& runLog,
                                     const std::function<bool()>& serverAnswers)
{
    ExportRecovery result;
    const QString dataDir = appdirs::dataDirectoryOf(programDir);
    const QString markerPath = dataDir + QLatin1Char('/') + kMarkerName;
    const QString lockPath = dataDir + QLatin1Char('/') + kLockName;
    if (!QFileInfo::exists(markerPath) && !QFileInfo::exists(lockPath))
        return result;
    // Taking the lock removes one left by a dead client; releasing it at the end removes the file.
    QLockFile lock(lockPath);
    configure(lock);
    if (!takeLock(lock, lockPath, runLog)) {
        result.found = ExportRecovery::Found::LiveExport;
        result.logLine = QStringLiteral("上次导出的标记仍在，但导出仍在进行，未做处理");
        runLog.append(result.logLine + QStringLiteral("\r\n"));
        return result;
    }
    if (!QFileInfo::exists(markerPath)) {
        result.found = ExportRecovery::Found::NoServerStop; // killed before its marker was written
        return result;
    }
    QFile marker(markerPath);
    const MarkerPhase phase =
        marker.open(QIODevice::ReadOnly) ? parseExportMarker(marker.read(64)) : MarkerPhase::ServerMayBeStopped;
    marker.close();
    const bool serverMayBeStopped = phase != MarkerPhase::ServerRestarted;

    const QStringList left = removeLeftovers(dataDir);
    QString restartFailure;
    if (serverMayBeStopped) {
        result.restartRun = true;
        const BatchRun restart = runBatchFile(programDir + QStringLiteral("/restart.bat"), batchTimeLimitMs());
        if (!restart.succeeded())
            restartFailure = restart.failureReason();
        else if (serverAnswers && !serverAnswers())
            restartFailure = QStringLiteral("考试服务没有应答");
        result.serverBack = restartFailure.isEmpty();
    }
    if (phase == MarkerPhase::RestartFailed) {
        result.found = ExportRecovery::Found::RestartPending;
        result.logLine = QStringLiteral("上次导出后考试服务未能重启：")
                         + (result.serverBack ? QStringLiteral("现已重启考试服务")
                                              : QStringLiteral("再次重启考试服务失败: ") + restartFailure);
    } else {
        result.found = ExportRecovery::Found::CutShortExport;
        result.logLine = left.isEmpty()
                             ? QStringLiteral("上次导出被中断：已清理临时文件")
                             : QStringLiteral("上次导出被中断：未能清理临时文件 %1").arg(left.join(QStringLiteral("、")));
        if (result.restartRun)
            result.logLine += !result.serverBack ? QStringLiteral("，重启考试服务失败: ") + restartFailure
                              : left.isEmpty()   ? QStringLiteral("并重启考试服务")
                                                 : QStringLiteral("，已重启考试服务");
    }
    runLog.append(result.logLine + QStringLiteral("\r\n"));
    // A restart that failed is tried again at the next start.
    if (!serverMayBeStopped || result.serverBack)
        QFile::remove(markerPath);
    return result;
}
