#pragma once

#include "exportpage.h"
#include "programdirs.h"
#include "runlog.h"

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

// The page's side of the export: the page asks with "exportData", the export job runs on the
// caller's thread, its progress and result go to the page as the events "exportDataProgress" and
// "exportDataCallBack" and to the progress strip. One export at a time: a request that finds one
// running is dropped.
class ExportOperation
{
public:
    // serverAnswers is asked once after restart.bat has ended well: whether the exam server answers
    // (the window gives it the readiness request). Without it, restart.bat's success counts.
    ExportOperation(ProgramDirs dirs, RunLog runLog, ExportPage& page, std::function<bool()> serverAnswers = {});

    ExportOperation(const ExportOperation&) = delete;
    ExportOperation& operator=(const ExportOperation&) = delete;

    // The whole export; blocks the calling handler task until the result is sent. Returns 0.
    int exportData();
    bool running() const { return busy; }

    // "exportDataCallBack" with {"errcode": .., "msg":".."}; the strip goes.
    void sendResult(unsigned errcode, const QString& msg);
    // "exportDataProgress" with {"percent": N}; the strip follows.
    void sendProgress(int percent, quint64 done, quint64 total);

private:
    void updateStrip(const std::function<void(ExportStrip&)>& change);

    const ProgramDirs dirs;
    const RunLog runLog;
    ExportPage& page;
    const std::function<bool()> serverAnswers;
    std::atomic<bool> busy{false};
    std::mutex stripMutex;
    ExportStrip strip;
};

// The JSON text of "exportDataCallBack": {"errcode": N, "msg":"..."} with msg escaped as a JSON
// string, whatever characters it holds.
QString exportResultJson(unsigned errcode, const QString& msg);
// The JSON text of "exportDataProgress": {"percent": N}.
QString exportProgressJson(int percent);
