#include "exportjob.h"

#include "archivepacker.h"
#include "batchrunner.h"
#include "examdata.h"
#include "exportmarker.h"
#include "runlog.h"
#include "snapshot.h"

#include <bit7z/bitexception.hpp>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

namespace {

const QString kPassword = QStringLiteral("lumo");
const QString kTimestampFormat = QStringLiteral("yyyy-MM-dd-HH-mm-ss-zzz");
constexpr qint64 kProgressIntervalMs = 250;
constexpr int kListAttempts = 3;

// Turns 7-Zip's byte counts into whole rising percents, at most one per kProgressIntervalMs.
// 7-Zip may report from its own threads, hence the lock.
class ProgressThrottle
{
public:
    explicit ProgressThrottle(const ExportJob::Listener& listener) : listener(listener) { clock.start(); }

    void report(std::uint64_t done, std::uint64_t total)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lastDone = std::max(lastDone, done);
        lastTotal = total;
        // 100 is kept for the complete archive.
        const int percent = total == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(99, done * 100 / total));
        if (percent > sent && (sent < 0 || clock.elapsed() >= kProgressIntervalMs))
            send(percent);
    }

    void complete()
    {
        std::lock_guard<std::mutex> lock(mutex);
        send(100);
    }

private:
    void send(int percent)
    {
        sent = percent;
        clock.restart();
        if (listener.progress)
            listener.progress(percent, percent == 100 ? lastTotal : lastDone, lastTotal);
    }

    const ExportJob::Listener& listener;
    std::mutex mutex;
    QElapsedTimer clock;
    int sent = -1;
    std::uint64_t lastDone = 0;
    std::uint64_t lastTotal = 0;
};

} // namespace

ExportJob::ExportJob(const ProgramDirs& dirs, const RunLog& runLog, const Listener& listener)
    : programDir(dirs.program), dataDir(dirs.data), runLog(runLog), listener(listener)
{
}

bool ExportJob::run()
{
    ExportMarker marker(dataDir, runLog);
    QString error;
    if (!marker.begin(error))
        return fail(error);
    const bool exported = copyStopPackAndRestart(marker);
    marker.finish();
    return exported;
}

bool ExportJob::copyStopPackAndRestart(ExportMarker& marker)
{
    // Without 7-Zip's library nothing can be packed: the exam server is not stopped for nothing.
    std::unique_ptr<ArchivePacker> packer;
    try {
        packer = std::make_unique<ArchivePacker>(programDir);
    } catch (const bit7z::BitException& exception) {
        return fail(QString::fromStdString(exception.what()));
    }

    const QString archivePath =
        dataDir + QStringLiteral("/backup.") + QDateTime::currentDateTime().toString(kTimestampFormat);
    Snapshot snapshot;
    const QString copyFailure = copyWhileServerRuns(snapshot, archivePath + QStringLiteral(".staging"));
    if (listener.copied)
        listener.copied();

    QString error;
    if (!marker.serverStopping(error))
        return fail(error);
    const BatchRun stop = runBatchFile(programDir + QStringLiteral("/stop.bat"), batchTimeLimitMs());
    if (!stop.succeeded()) {
        fail(stop.errorMessage); // the server is left as it is
        log(QStringLiteral("stop.bat 未能停止考试服务: ") + stop.failureReason() + QStringLiteral("\r\n"));
        return false;
    }

    if (bringUpToDate(snapshot, copyFailure)) {
        restartServer(marker);
        // The page hears of the archive before the snapshot goes, which with many small files takes
        // a while; the marker stays until then.
        return pack(*packer, archivePath, snapshot.folder(), error) ? succeed() : fail(error);
    }

    if (pack(*packer, archivePath, dataDir, error)) {
        restartServer(marker);
        return succeed();
    }
    fail(error);
    restartServer(marker);
    return false;
}

QString ExportJob::copyWhileServerRuns(Snapshot& snapshot, const QString& stagingDir)
{
    ExamData data;
    QString error;
    // The running server may remove a folder while it is listed; the next listing no longer meets it.
    for (int attempt = 0; attempt < kListAttempts; ++attempt) {
        if (listExamData(dataDir, data, error))
            return snapshot.copy(dataDir, data, stagingDir, error) ? QString() : error;
    }
    return error;
}

bool ExportJob::bringUpToDate(Snapshot& snapshot, const QString& copyFailure)
{
    ExamData data;
    QString error;
    const bool listed = listExamData(dataDir, data, error);
    for (const QString& text : data.leftOut)
        log(text + QStringLiteral("\r\n"));
    if (!copyFailure.isEmpty())
        error = copyFailure;
    else if (listed && snapshot.bringUpToDate(data, error))
        return true;
    snapshot.remove();
    // Without "uploads" there is nothing to copy, and packing in place fails and says why.
    if (QFileInfo(dataDir + QStringLiteral("/uploads")).isDir())
        log(QStringLiteral("无法建立导出快照，改为先打包再重启服务: ") + error + QStringLiteral("\r\n"));
    return false;
}

bool ExportJob::pack(ArchivePacker& packer, const QString& archivePath, const QString& sourceDir, QString& error)
{
    ProgressThrottle progress(listener);
    try {
        // Releases move 7-Zip's library; the run log says which one packed.
        log(QStringLiteral("打包用的 7-Zip 库: ") + packer.libraryDescription() + QStringLiteral("\r\n"));
        packer.setDataDir(sourceDir);
        packer.setProgressCallback(
            [&progress](std::uint64_t done, std::uint64_t total) { progress.report(done, total); });
        progress.report(0, 0);
        if (!packer.pack(archivePath, kPassword)) {
            error = packer.lastError();
            return false;
        }
        progress.complete();
        return true;
    } catch (const bit7z::BitException& exception) {
        error = QString::fromStdString(exception.what());
    } catch (const std::bad_alloc&) {
        error = QStringLiteral("内存不足");
    } catch (const std::exception& exception) {
        error = QString::fromLocal8Bit(exception.what());
    }
    return false;
}

// Only a restart that worked is marked: a failed one is tried again by the next start.
void ExportJob::restartServer(ExportMarker& marker)
{
    const BatchRun restart = runBatchFile(programDir + QStringLiteral("/restart.bat"), batchTimeLimitMs());
    QString reason;
    if (!restart.succeeded())
        reason = restart.failureReason();
    else if (listener.serverAnswers && !listener.serverAnswers())
        reason = QStringLiteral("考试服务没有应答");
    if (reason.isEmpty()) {
        marker.serverRestarted();
        if (listener.serverBack)
            listener.serverBack();
        return;
    }
    marker.restartFailed();
    log(QStringLiteral("(重启服务失败:)") + reason + QStringLiteral("\r\n"));
    if (listener.serverNotBack)
        listener.serverNotBack(reason);
}

bool ExportJob::succeed()
{
    if (listener.finished)
        listener.finished(0, QStringLiteral("打包完成"));
    return true;
}

bool ExportJob::fail(const QString& error)
{
    const QString message = QStringLiteral("打包失败:") + error;
    if (listener.finished)
        listener.finished(1, message);
    log(message + QStringLiteral("\r\n"));
    return false;
}

void ExportJob::log(const QString& text)
{
    runLog.append(text);
}
