#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The stand-in exam server, run from the stage with its data in a fresh temporary directory.
class CorvidProcess
{
public:
    ~CorvidProcess();

    // Starts corvid with `arguments` and waits (up to 15 s) until it listens; false with a
    // reason in errorText() otherwise.
    bool start(const QStringList& arguments = {});
    // Ends it with SIGTERM, as stop.bat does, and waits up to 15 s; returns its exit code.
    int stop();

    // How many requests for `path` the server has received (its request log, written on arrival).
    int requestCount(const QString& path) const;
    QString dataDir() const { return dir.path(); }
    QString errorText() const { return error; }

private:
    QTemporaryDir dir;
    QProcess process;
    QString error;
};
