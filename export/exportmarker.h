#pragma once

#include "runlog.h"

#include <QByteArray>
#include <QLockFile>
#include <QString>

#include <functional>

// The trace an export leaves in the program directory while it runs, so that an export cut short
// (the client killed, a crash, a power cut) is finished off at the next start.
//
// "export.lock" is held for the whole export and tells a live export from a dead one. The marker
// "export.unfinished" is written before stop.bat starts and says whether the exam server may be
// stopped ("stopping") or has been started again ("restarted"). It is removed at the very end, unless
// restart.bat failed: then it stays ("restart-failed"), so that the next start tries the restart again. So a crash
// anywhere from stop.bat to the end of restart.bat finds the marker with the server not known to be
// back, and an export whose restart worked leaves neither file behind.
class ExportMarker
{
public:
    ExportMarker(const QString& programDir, const RunLog& runLog);
    // Releases the lock but keeps a marker that finish() did not remove: an export left by an
    // exception may have stopped the server, and the next start restarts it.
    ~ExportMarker() = default;

    ExportMarker(const ExportMarker&) = delete;
    ExportMarker& operator=(const ExportMarker&) = delete;

    // Takes the lock and writes the marker; false with error when another client exports here or
    // the marker cannot be written (then nothing is left behind). A lock that no live process holds
    // is removed first, with a run-log line saying why.
    bool begin(QString& error);
    // restart.bat has ended and the server answers: a crash from here on leaves only files to remove.
    void serverRestarted();
    // restart.bat failed, or the server did not answer after it: finish() keeps the marker.
    void restartFailed();
    // Removes the marker (unless a restart failed) and releases the lock.
    void finish();

private:
    QString programDir;
    RunLog runLog;
    QLockFile lock;
    bool active = false;
    bool restartPending = false;
};

// What the marker's bytes say about the exam server. Anything but "restarted" means it may be stopped;
// "restart-failed" says that the export ended but its restart.bat did not bring the server back.
enum class MarkerPhase { ServerMayBeStopped, RestartFailed, ServerRestarted };
MarkerPhase parseExportMarker(const QByteArray& contents);

// The owner an "export.lock" names, as QLockFile writes it: process id, application name, host name
// and, optionally, machine id and boot id, one a line.
struct ExportLockOwner {
    qint64 pid = 0;
    QString hostName;
    QByteArray machineId; // empty when the lock has none
};
// Why a lock with these contents is held by no live process of this machine ("" when it may be:
// a well-formed lock of a process on this machine, whose liveness QLockFile then checks).
// recentlyWritten: the file changed within the last seconds, so an empty or cut-short lock may still
// be being written by its owner.
QString staleExportLockReason(const QByteArray& contents, const QString& thisHostName,
                              const QByteArray& thisMachineId, bool recentlyWritten);

// What the start-up's recovery of a cut-short export found and did.
struct ExportRecovery {
    enum class Found {
        Nothing,          // no trace of an export
        LiveExport,       // another client is exporting: left alone
        NoServerStop,     // a lock without a marker: the export never stopped the server
        CutShortExport,   // its leftovers were removed
        RestartPending,   // an export that ended but could not restart the server
    };
    Found found = Found::Nothing;
    bool restartRun = false;  // restart.bat was run (the server was not known to be back)
    bool serverBack = false;  // restart.bat succeeded and the server answered
    QString logLine;          // the run-log line written, without its line end; empty when none
};

// Run once at start-up, before the exam server is looked for: when the last export was cut short,
// removes its temporary archive and its snapshot folder and, if it had stopped the exam server, runs
// restart.bat (within batchTimeLimitMs()) and asks serverAnswers, when given, whether the server
// answers; says so in the run log. Does nothing while another client's export is still running.
// Blocks for as long as restart.bat runs; it touches no window and no event loop, so it may run on
// any thread, but on one thread at a time per program directory.
ExportRecovery recoverCutShortExport(const QString& programDir, const RunLog& runLog,
                                     const std::function<bool()>& serverAnswers = {});
