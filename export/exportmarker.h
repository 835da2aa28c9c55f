#pragma once

#include <QLockFile>
#include <QString>

// The trace an export leaves in the program directory while it runs, so that an export cut short
// (the client killed, a crash, a power cut) is finished off at the next start.
//
// "export.lock" is held for the whole export and tells a live export from a dead one. The marker
// "export.unfinished" is written before stop.bat starts and says whether the exam server may be
// stopped ("stopping") or has been started again ("restarted"); it is removed only at the very end.
// So a crash anywhere from stop.bat to the end of restart.bat finds the marker with the server not
// known to be back, and a normal export leaves neither file behind.
class ExportMarker
{
public:
    explicit ExportMarker(const QString& programDir);
    // Releases the lock but keeps a marker that finish() did not remove: an export left by an
    // exception may have stopped the server, and the next start restarts it.
    ~ExportMarker() = default;

    ExportMarker(const ExportMarker&) = delete;
    ExportMarker& operator=(const ExportMarker&) = delete;

    // Takes the lock and writes the marker; false with error when another client exports here or
    // the marker cannot be written (then nothing is left behind).
    bool begin(QString& error);
    // restart.bat has ended: a crash from here on leaves only files to remove.
    void serverRestarted();
    // Removes the marker and releases the lock.
    void finish();

private:
    QString programDir;
    QLockFile lock;
    bool active = false;
};

// Run once at start-up, before the exam server is looked for: when the last export was cut short,
// removes its temporary archive and its snapshot folder and, if it had stopped the exam server, runs
// restart.bat; says so in the run log. Does nothing while another client's export is still running.
void recoverCutShortExport(const QString& programDir, const QString& runLogPath);
