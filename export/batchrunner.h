#pragma once

#include <QString>
#include <QStringList>

// Runs one batch file through the platform's command interpreter and waits for its end.
// Every run resets the fields first; afterwards they describe that run's outcome.
class BatchRunner
{
public:
    // True only when the interpreter started, ended within timeoutMs (-1: no limit) on its own
    // and returned exit code 0.
    bool runBat(const QString& batPath, const QStringList& arguments, int timeoutMs);

    QString output() const { return output_; }
    QString errorOutput() const { return errorOutput_; }
    // Why the last run failed; empty when it ended normally, whatever its exit code.
    QString errorMessage() const { return errorMessage_; }
    int exitCode() const { return exitCode_; }
    bool isSuccess() const { return exitCode_ == 0 && errorMessage_.isEmpty(); }

private:
    bool fail(const QString& message);

    QString output_;
    QString errorOutput_;
    QString errorMessage_;
    int exitCode_ = -1;
};

// One run with no arguments; on failure the runner's errorMessage() goes to errorMessage when given.
bool runBatchFile(const QString& batPath, int timeoutMs, QString* errorMessage = nullptr);
