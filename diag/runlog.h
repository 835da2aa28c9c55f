#pragma once

#include <QIODevice>
#include <QString>

#include <utility>

// Appends (or, with ReadWrite, overwrites from the start) one time-stamped UTF-8 line.
// Returns false when the file could not be opened; the line is then lost.
bool writeRunLog(QString path, QString text, QIODevice::OpenMode mode);

// Chooses the run-log file for this run under appDir and writes the start line.
// Returns the chosen path.
QString prepareRunLog(const QString& appDir);

// A text from the page as one run-log line can hold it: control characters (and the backslash
// that would make them ambiguous) escaped, and cut after its first 256 characters with the full
// length noted. fullLength is the length of the page's text when `text` is already a cut of it.
QString pageTextForRunLog(const QString& text, qint64 fullLength = -1);

// The run log of this run, as a value every behaviour is given: any thread may append to it.
class RunLog
{
public:
    RunLog() = default;
    explicit RunLog(QString path) : filePath(std::move(path)) {}

    // Chooses the file under the data directory and writes the start line of this run.
    static RunLog start(const QString& dataDir) { return RunLog(prepareRunLog(dataDir)); }

    // Appends one line; `text` ends in "\r\n". False when the line is lost.
    bool append(const QString& text) const { return writeRunLog(filePath, text, QIODevice::Append); }

    const QString& path() const { return filePath; }

private:
    QString filePath;
};
