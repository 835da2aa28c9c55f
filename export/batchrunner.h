#pragma once

#include <QString>
#include <QStringList>

// How one batch run ended, with what it printed.
struct BatchRun {
    enum class Outcome {
        Exited,     // ended on its own; exitCode says how
        Crashed,    // ended by a signal or an exception
        TimedOut,   // still running at the limit: the interpreter and everything it started were killed
        NotStarted, // the batch file is missing, or the interpreter could not be started
    };

    Outcome outcome = Outcome::NotStarted;
    // Set for Exited (and as the system reports it for Crashed); -1 otherwise.
    int exitCode = -1;
    // Decoded in the local code page. A run that timed out keeps what it printed before it was killed.
    QString output;
    QString errorOutput;
    // The runner's own text for every outcome but Exited; empty after Exited, whatever the exit code.
    QString errorMessage;

    bool succeeded() const { return outcome == Outcome::Exited && exitCode == 0; }
    // Why a run failed, for a log line: the exit code or the runner's text, then the last lines the
    // script printed (output and error output), joined with " | ".
    QString failureReason() const;
};

// Runs one batch file through the platform's command interpreter and waits for its end.
// Every run resets the fields first; afterwards they describe that run's outcome.
//
// The interpreter runs as the head of a process tree of its own (a process group on POSIX, a job
// object on Windows), so that a run that times out is ended with everything it started; what a run
// that ended in time left running (a server started by restart.bat) is left alone.
class BatchRunner
{
public:
    // True only when the interpreter started, ended within timeoutMs (-1: no limit) on its own
    // and returned exit code 0.
    bool runBat(const QString& batPath, const QStringList& arguments, int timeoutMs);

    const BatchRun& lastRun() const { return run; }
    QString output() const { return run.output; }
    QString errorOutput() const { return run.errorOutput; }
    // Why the last run failed; empty when it ended normally, whatever its exit code.
    QString errorMessage() const { return run.errorMessage; }
    int exitCode() const { return run.exitCode; }
    bool isSuccess() const { return run.exitCode == 0 && run.errorMessage.isEmpty(); }

private:
    bool fail(BatchRun::Outcome outcome, const QString& message);

    BatchRun run;
};

// One run with no arguments.
BatchRun runBatchFile(const QString& batPath, int timeoutMs);

// The limit for stop.bat and restart.bat wherever something waits for them: 5 minutes, for a service
// stop or start that takes longer has hung. Tests shorten it with the environment variable
// RURIROVOVE_BATCH_TIME_LIMIT_MS (milliseconds, 1 to 300000; anything else is ignored).
int batchTimeLimitMs();
