#include "batchrunner.h"

#include <platform.h>

#include <QDebug>
#include <QFileInfo>
#include <QProcess>

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kKillGraceMs = 1000;

} // namespace

bool BatchRunner::runBat(const QString& batPath, const QStringList& arguments, int timeoutMs)
{
    output_.clear();
    errorOutput_.clear();
    errorMessage_.clear();
    exitCode_ = -1;

    if (!QFileInfo::exists(batPath))
        return fail(QStringLiteral("BAT 文件不存在: %1").arg(batPath));

    const platform::BatchInterpreter interpreter = platform::batchInterpreter();
    const QString program = QString::fromStdWString(interpreter.program);
    QStringList commandArguments;
    for (const std::wstring& leading : interpreter.leadingArguments)
        commandArguments << QString::fromStdWString(leading);
    commandArguments << batPath << arguments;

    QProcess process;
    // Relative paths inside the batch file resolve beside it.
    process.setWorkingDirectory(QFileInfo(batPath).absolutePath());
    qDebug() << "执行命令:" << program << commandArguments.join(QLatin1Char(' '));
    process.start(program, commandArguments, QIODevice::ReadWrite);

    if (!process.waitForStarted(kStartTimeoutMs))
        return fail(QStringLiteral("进程启动失败"));

    if (!process.waitForFinished(timeoutMs)) {
        fail(QStringLiteral("进程执行超时（超过 %1 毫秒）").arg(timeoutMs));
        process.kill();
        process.waitForFinished(kKillGraceMs);
        return false;
    }

    output_ = QString::fromLocal8Bit(process.readAllStandardOutput());
    errorOutput_ = QString::fromLocal8Bit(process.readAllStandardError());
    exitCode_ = process.exitCode();

    if (process.exitStatus() == QProcess::CrashExit)
        return fail(QStringLiteral("进程异常退出（崩溃）"));

    qDebug() << "进程正常结束，退出码:" << exitCode_;
    return exitCode_ == 0;
}

bool BatchRunner::fail(const QString& message)
{
    errorMessage_ = message;
    qCritical().noquote() << errorMessage_;
    return false;
}

bool runBatchFile(const QString& batPath, int timeoutMs, QString* errorMessage)
{
    BatchRunner runner;
    const bool ok = runner.runBat(batPath, QStringList(), timeoutMs);
    if (!ok && errorMessage)
        *errorMessage = runner.errorMessage();
    return ok;
}
