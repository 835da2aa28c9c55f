/*
 * Runs a batch file through the platform's interpreter, in a process tree of its own, and records
 * in a BatchRun how it ended: not started, timed out, crashed, or exited with a code. runBat
 * resets the record, starts the process, adopts it into its tree and waits for it. On a failure to
 * start or a timeout it kills the whole tree, and every failure goes through fail(), which stores
 * and logs the message. failureReason() turns the record into one line that includes the last
 * output. runBatchFile is a one-shot wrapper, and batchTimeLimitMs yields the time limit.
 */
#include "batchrunner.h"

#include "batchprocess.h"

#include <platform.h>

#include <QDebug>
#include <QFileInfo>

#include <algorithm>

namespace {

// How long to wait for the interpreter to start, and, after a kill, for it to end.
constexpr int kStartTimeoutMs = 10000;
constexpr int kKillGraceMs = 1000;
// Five minutes, which is also the upper bound for the test override in batchTimeLimitMs.
constexpr int kTimeLimitMs = 5 * 60 * 1000;
// Enough of a script's output to see what it was doing when it failed, short enough for one log line.
constexpr int kReasonLines = 5;
constexpr int kReasonLineLength = 200;

QString interpreterProgram(QStringList& arguments)
{
    const platform::BatchInterpreter interpreter = platform::batchInterpreter();
    // The interpreter's own arguments come first, ahead of the batch path and the arguments that
    // runBat appends.
    for (const std::wstring& leading : interpreter.leadingArguments)
        arguments << QString::fromStdWString(leading);
    return QString::fromStdWString(interpreter.program);
}

void captureOutput(QProcess& process, BatchRun& run)
{
    run.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.errorOutput = QString::fromLocal8Bit(process.readAllStandardError());
}

} // namespace

QString BatchRun::failureReason() const
{
    // An exit shows its exit code; every other outcome shows the message that fail() stored.
    QString reason = outcome == Outcome::Exited ? QStringLiteral("退出码 %1").arg(exitCode) : errorMessage;
    QStringList lines;
    // Both streams are joined and blank lines are dropped. Each remaining line is trimmed and cut
    // to 200 characters, and only the last five are kept: out of 8 lines, indices 3 to 7.
    for (const QString& line : (output + QLatin1Char('\n') + errorOutput).split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines << line.trimmed().left(kReasonLineLength);
    }
    if (!lines.isEmpty())
        reason += QStringLiteral("，最后输出: ") + lines.mid(std::max(0, lines.size() - kReasonLines)).join(QLatin1String(" | "));
    return reason;
}

bool BatchRunner::runBat(const QString& batPath, const QStringList& arguments, int timeoutMs)
{
    // The record is reset so that lastRun() never shows a previous run's output or exit code.
    run = BatchRun();

    if (!QFileInfo::exists(batPath))
        return fail(BatchRun::Outcome::NotStarted, QStringLiteral("BAT 文件不存在: %1").arg(batPath));

    QStringList commandArguments;
    const QString program = interpreterProgram(commandArguments);
    commandArguments << batPath << arguments;

    BatchProcess process;
    // Relative paths inside the batch file resolve beside it.
    process.setWorkingDirectory(QFileInfo(batPath).absolutePath());
    qDebug() << "执行命令:" << program << commandArguments.join(QLatin1Char(' '));
    process.start(program, commandArguments, QIODevice::ReadWrite);

    // A start that timed out may still have left a process behind, so the tree is killed before
    // the failure is reported.
    if (!process.waitForStarted(kStartTimeoutMs)) {
        process.killTree();
        process.waitForFinished(kKillGraceMs);
        return fail(BatchRun::Outcome::NotStarted, QStringLiteral("进程启动失败"));
    }
    // On Windows the suspended program runs only from here on, once it is in the job.
    process.adopt();

    if (!process.waitForFinished(timeoutMs)) {
        // The whole tree, not only the interpreter: a child left behind would hold on to whatever
        // the script was doing (a service stop, the exam server's files) with no one waiting for it.
        process.killTree();
        process.waitForFinished(kKillGraceMs);
        // The output is read after the kill, so the reason still shows what the script printed
        // before it was stopped.
        captureOutput(process, run);
        return fail(BatchRun::Outcome::TimedOut, QStringLiteral("进程执行超时（超过 %1 毫秒）").arg(timeoutMs));
    }

    captureOutput(process, run);
    run.exitCode = process.exitCode();
    // exitCode is stored before this check, so a crash keeps whatever code QProcess reported.
    if (process.exitStatus() == QProcess::CrashExit)
        return fail(BatchRun::Outcome::Crashed, QStringLiteral("进程异常退出（崩溃）"));

    run.outcome = BatchRun::Outcome::Exited;
    qDebug() << "进程正常结束，退出码:" << run.exitCode;
    // A clean exit with a nonzero code returns false but keeps the outcome Exited, with no
    // errorMessage set.
    return run.exitCode == 0;
}

bool BatchRunner::fail(BatchRun::Outcome outcome, const QString& message)
{
    run.outcome = outcome;
    run.errorMessage = message;
    qCritical().noquote() << message;
    return false;
}

BatchRun runBatchFile(const QString& batPath, int timeoutMs)
{
    BatchRunner runner;
    // The return value is ignored here; the caller reads the outcome from the returned record.
    runner.runBat(batPath, QStringList(), timeoutMs);
    return runner.lastRun();
}

int batchTimeLimitMs()
{
    bool ok = false;
    const int fromTest = qEnvironmentVariableIntValue("RURIROVOVE_BATCH_TIME_LIMIT_MS", &ok);
    // The environment value is used only when it parses and lies within 1..300000. For example,
    // 5000 gives five seconds, while 0 or 600000 gives the five-minute default.
    return ok && fromTest > 0 && fromTest <= kTimeLimitMs ? fromTest : kTimeLimitMs;
}
