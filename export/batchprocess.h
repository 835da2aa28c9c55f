#pragma once

#include <QProcess>

#ifdef Q_OS_WIN
#include "winhandle.h"
#endif

// A QProcess whose program heads a process tree of its own: a process group on POSIX, a job object
// on Windows. Whatever the program starts joins the tree unless it leaves it on purpose.
class BatchProcess : public QProcess
{
public:
    BatchProcess();
    ~BatchProcess() override;

    // Call once waitForStarted() has succeeded: on Windows the program is created suspended and only
    // runs once it is in the job; on POSIX it is in its group from the start.
    void adopt();
    // Ends the program and every process of its tree that is still running.
    void killTree();

protected:
#ifndef Q_OS_WIN
    void setupChildProcess() override;
#endif

#ifdef Q_OS_WIN
private:
    platform::WinHandle job;
#endif
};
