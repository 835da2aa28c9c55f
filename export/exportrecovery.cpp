#include "exportrecovery.h"

#include "batchrunner.h"
#include "exportmarker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>

namespace {

// What an export leaves while it runs: "backup.<time stamp>.<pid>-<n>.tmp" from the archive writer
// and the snapshot folder "backup.<time stamp>.staging". Anchored at the very end of the name: a
// name with anything after it, even a final line feed, is someone else's.
const QRegularExpression kLeftovers(QRegularExpression::anchoredPattern(
    QStringLiteral("backup\\.\\d{4}(-\\d\\d){5}-\\d{3}\\.(\\d+-\\d+\\.tmp|staging)")));

// The paths of what could not be removed (another account's files it may not delete, say).
QStringList removeLeftovers(const QString& dataDir)
{
    QDir dir(dataDir);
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

MarkerPhase readMarker(const QString& markerPath)
{
    QFile marker(markerPath);
    return marker.open(QIODevice::ReadOnly) ? parseExportMarker(marker.read(64)) : MarkerPhase::ServerMayBeStopped;
}

// Runs restart.bat; empty when it ended well and the server answers, otherwise why not.
QString restartServer(const QString& programDir, const std::function<bool()>& serverAnswers)
{
    const BatchRun restart = runBatchFile(programDir + QStringLiteral("/restart.bat"), batchTimeLimitMs());
    if (!restart.succeeded())
        return restart.failureReason();
    if (serverAnswers && !serverAnswers())
        return QStringLiteral("考试服务没有应答");
    return QString();
}

} // namespace

ExportRecovery recoverCutShortExport(const ProgramDirs& dirs, const RunLog& runLog,
                                     const std::function<bool()>& serverAnswers)
{
    ExportRecovery result;
    const QString markerPath = exportMarkerPath(dirs.data);
    if (!QFileInfo::exists(markerPath) && !QFileInfo::exists(exportLockPath(dirs.data)))
        return result;
    // Taking the lock removes one left by a dead client; releasing it at the end removes the file.
    QLockFile lock(exportLockPath(dirs.data));
    if (!takeExportLock(lock, dirs.data, runLog)) {
        result.found = ExportRecovery::Found::LiveExport;
        result.logLine = QStringLiteral("上次导出的标记仍在，但导出仍在进行，未做处理");
        runLog.append(result.logLine + QStringLiteral("\r\n"));
        return result;
    }
    if (!QFileInfo::exists(markerPath)) {
        result.found = ExportRecovery::Found::NoServerStop; // killed before its marker was written
        return result;
    }
    const MarkerPhase phase = readMarker(markerPath);
    const bool serverMayBeStopped = phase != MarkerPhase::ServerRestarted && phase != MarkerPhase::ServerRunning;

    const QStringList left = removeLeftovers(dirs.data);
    QString restartFailure;
    if (serverMayBeStopped) {
        result.restartRun = true;
        restartFailure = restartServer(dirs.program, serverAnswers);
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
