#pragma once

#include "programdirs.h"
#include "runlog.h"

#include <QString>

#include <cstdint>
#include <functional>

// One export of the data directory's exam data into a new password-protected archive
// "backup.<time stamp>" there: copy the data into a snapshot while the exam server runs, stop the
// server with stop.bat, bring over into the snapshot what changed since the copy began, start the
// server again with restart.bat, pack the snapshot, remove it. So the server's pause grows with what
// changed, not with the data, and the archive holds the data as they stood at the stop. Without
// room for the snapshot, or when it fails, the data are packed in place before the restart, with one
// run-log line saying so. The batch files come from the program directory, 7-Zip's library from
// where SevenZipSearch finds it; without one the export fails before stop.bat, leaving the server alone.
// run() blocks the calling thread until everything is done; the listener hears of it meanwhile.
// Each batch file runs within batchTimeLimitMs(). A restart that fails is written to the run log and
// leaves the export marker behind, so that the next start tries it again.
class ArchivePacker;
class ExportMarker;
class Snapshot;

class ExportJob
{
public:
    struct Listener {
        // Packing progress: percent whole and rising, at most one call per percent and about four a
        // second, 100 last and only when the archive is complete; bytes read so far and the total.
        std::function<void(int percent, std::uint64_t done, std::uint64_t total)> progress;
        // restart.bat has ended well and the server answers: the exam server is back.
        std::function<void()> serverBack;
        // restart.bat failed (missing, exit code, time-out) or the server did not answer after it;
        // reason says which. The export's own result does not change.
        std::function<void(const QString& reason)> serverNotBack;
        // Asked once after restart.bat has ended well: whether the exam server answers. Without it,
        // restart.bat's success counts as the server being back.
        std::function<bool()> serverAnswers;
        // The result for the page, called once: errcode 0 with "打包完成", or 1 with "打包失败:" and why.
        // Success comes after restart.bat; a failure comes before the restart when the data were packed
        // in place, after it when a snapshot was packed.
        std::function<void(unsigned errcode, const QString& msg)> finished;
        // The data are copied while the server runs; stop.bat runs when this returns. For tests and
        // the benchmark, which change the data here.
        std::function<void()> copied;
    };

    ExportJob(const ProgramDirs& dirs, const RunLog& runLog, const Listener& listener);

    // True when the archive was written.
    bool run();

private:
    bool copyStopPackAndRestart(ExportMarker& marker);
    // Lists the exam data and copies them while the server runs; why that failed, empty when it worked.
    QString copyWhileServerRuns(Snapshot& snapshot, const QString& stagingDir);
    // With the server stopped: lists the exam data again (noting what is left out) and brings the
    // copy up to date; false, with the run-log line about packing in place, when the copy failed
    // (copyFailure) or this cannot be done.
    bool bringUpToDate(Snapshot& snapshot, const QString& copyFailure);
    bool pack(ArchivePacker& packer, const QString& archivePath, const QString& sourceDir, QString& error);
    // Runs restart.bat and checks that the server answers; on failure writes the run-log line
    // "(重启服务失败:)" with the reason and keeps the marker.
    void restartServer(ExportMarker& marker);
    bool succeed();
    bool fail(const QString& error);
    void log(const QString& text);

    QString programDir; // the batch files and 7-Zip's library
    QString dataDir;    // the exam data, the exports, the marker and the lock
    RunLog runLog;
    Listener listener;
};
