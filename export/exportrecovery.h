#pragma once

#include "programdirs.h"
#include "runlog.h"

#include <QString>

#include <functional>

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

// Run once at start-up, before the exam server is looked for: when the last export was cut short
// (exportmarker.h), removes its temporary archive and its snapshot folder from the data directory
// and, if it may have stopped the exam server, runs the program directory's restart.bat (within
// batchTimeLimitMs()) and asks serverAnswers, when given, whether the server answers; says so in
// the run log. Does nothing while another client's export is still running.
// Blocks for as long as restart.bat runs; it touches no window and no event loop, so it may run on
// any thread, but on one thread at a time per data directory.
ExportRecovery recoverCutShortExport(const ProgramDirs& dirs, const RunLog& runLog,
                                     const std::function<bool()>& serverAnswers = {});
