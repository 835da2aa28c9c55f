/*
 * Runs corvid as a child in the temporary directory, with its output discarded and its errors
 * forwarded. start blocks until a pid file appears there, stop terminates the child and falls back
 * to killing it, and requestCount reads the log left in that directory. The destructor stops a
 * server that is still running.
 */
#include "corvidprocess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

CorvidProcess::~CorvidProcess()
{
    if (process.state() != QProcess::NotRunning)
        stop();
}

bool CorvidProcess::start(const QStringList& arguments)
{
    process.setWorkingDirectory(dir.path());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(CORVID_PATH), arguments);
    if (!process.waitForStarted(15000)) {
        error = QStringLiteral("corvid did not start: ") + process.errorString();
        return false;
    }
    // The pid file is written once the port is bound.
    const QDeadlineTimer deadline(15000);
    // Polls every 20 ms. If the child exits, or 15 s pass without the file, start fails and the
    // child is killed before returning.
    while (!QFileInfo::exists(dir.filePath(QStringLiteral("corvid.pid")))) {
        if (process.state() == QProcess::NotRunning || deadline.hasExpired()) {
            error = QStringLiteral("corvid did not come up (is port 3127 taken?)");
            process.kill();
            process.waitForFinished(15000);
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

int CorvidProcess::stop()
{
    process.terminate();
    // Returns -1 rather than an exit code when terminate went unheeded and the process had to be
    // killed.
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished(15000);
        return -1;
    }
    return process.exitCode();
}

int CorvidProcess::requestCount(const QString& path) const
{
    QFile log(dir.filePath(QStringLiteral("logs/corvid.log")));
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    int count = 0;
    // The leading space anchors the match, so " /a" counts "GET /a" but not "GET /b/a". A missing
    // log gives 0.
    const QByteArray suffix = " " + path.toUtf8();
    for (const QByteArray& line : log.readAll().split('\n'))
        count += line.endsWith(suffix) ? 1 : 0;
    return count;
}
