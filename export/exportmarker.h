#pragma once

#include "runlog.h"

#include <QByteArray>
#include <QLockFile>
#include <QString>

// The trace an export leaves in the data directory while it runs, so that an export cut short
// (the client killed, a crash, a power cut) is finished off at the next start (exportrecovery.h).
//
// "export.lock" is held for the whole export and tells a live export from a dead one. The marker
// "export.unfinished" is written before the data are copied and says whether the exam server still
// runs ("copying"), may be stopped ("stopping", written before stop.bat) or has been started again
// ("restarted"). It is removed at the very end, unless restart.bat failed: then it stays
// ("restart-failed"), so that the next start tries the restart again. So a crash anywhere from
// stop.bat to the end of restart.bat finds the marker with the server not known to be back, and an
// export whose restart worked leaves neither file behind.
class ExportMarker
{
public:
    ExportMarker(const QString& dataDir, const RunLog& runLog);
    // Releases the lock but keeps a marker that finish() did not remove: an export left by an
    // exception may have stopped the server, and the next start restarts it.
    ~ExportMarker() = default;

    ExportMarker(const ExportMarker&) = delete;
    ExportMarker& operator=(const ExportMarker&) = delete;

    // Takes the lock and writes the marker ("copying"); false with error when another client exports
    // here or the marker cannot be written (then nothing is left behind). A lock that no live process
    // holds is removed first, with a run-log line saying why.
    bool begin(QString& error);
    // stop.bat runs next: false with error when the marker cannot say so, and then stop.bat must not run.
    bool serverStopping(QString& error);
    // restart.bat has ended and the server answers: a crash from here on leaves only files to remove.
    void serverRestarted();
    // restart.bat failed, or the server did not answer after it: finish() keeps the marker.
    void restartFailed();
    // Removes the marker (unless a restart failed) and releases the lock.
    void finish();

private:
    QString dataDir;
    RunLog runLog;
    QLockFile lock;
    bool active = false;
    bool restartPending = false;
};

// What the marker's bytes say about the exam server. Anything it does not know means the server may
// be stopped; "restart-failed" says that the export ended but its restart.bat did not bring the
// server back.
enum class MarkerPhase { ServerRunning, ServerMayBeStopped, RestartFailed, ServerRestarted };
MarkerPhase parseExportMarker(const QByteArray& contents);

// The marker and the lock of the data directory.
QString exportMarkerPath(const QString& dataDir);
QString exportLockPath(const QString& dataDir);

// Takes the export lock of the data directory without waiting, for as long as lock lives; a lock
// that no live process of this machine holds is removed first, with a run-log line saying why.
bool takeExportLock(QLockFile& lock, const QString& dataDir, const RunLog& runLog);

// Why an "export.lock" with these contents (as QLockFile writes it: process id, application name,
// host name and, optionally, machine id and boot id, one a line) is held by no live process of this
// machine ("" when it may be: a well-formed lock of a process on this machine, whose liveness
// QLockFile then checks).
// recentlyWritten: the file changed within the last seconds, so an empty or cut-short lock may still
// be being written by its owner.
QString staleExportLockReason(const QByteArray& contents, const QString& thisHostName,
                              const QByteArray& thisMachineId, bool recentlyWritten);
