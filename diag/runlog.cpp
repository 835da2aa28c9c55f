/*
 * Writes the run log. Each call writes one time-stamped line, opening and closing the file each
 * time under a process-wide lock. A start-up step picks the file and overwrites its opening line.
 * A helper escapes text from the page and cuts it short so that it fits on one line.
 */
#include "runlog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <mutex>
#include <string>

namespace {

// This is how many characters of page text are kept. A longer text is cut, and its full length is
// noted after it.
const int longestPageText = 256;

// Workers and the GUI thread write the same file; one lock per process keeps their lines whole.
std::mutex& runLogMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

bool writeRunLog(QString path, QString text, QIODevice::OpenMode mode)
{
    // The line is built before the lock is taken, so the lock covers only opening, writing and
    // closing the file.
    const QString line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + " " + text;
    const std::string bytes = line.toStdString();

    std::lock_guard<std::mutex> lock(runLogMutex());
    QFile file(path);
    if (!file.open(mode))
        return false;
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    file.close();
    return true;
}

QString prepareRunLog(const QString& appDir)
{
    QString path = appDir + "/runlog/runlog.txt";
    const QString directory = appDir + "/runlog/";
    // When the runlog directory neither exists nor can be made, the log goes straight into appDir,
    // and its first line records that the directory could not be created.
    if (!QDir(directory).exists() && !QDir().mkpath(directory)) {
        path = appDir + "/runlog.txt";
        writeRunLog(path, QString::fromUtf8("无法创建日志目录\r\n"), QIODevice::Append);
    }
    // ReadWrite starts at position 0: the start line replaces the previous run's start line in place.
    writeRunLog(path, "log: VemoRurirovove 1, 1, 0, 3 \r\n", QIODevice::ReadWrite);
    return path;
}

QString pageTextForRunLog(const QString& text, qint64 fullLength)
{
    const qint64 length = std::max<qint64>(fullLength, text.size());
    int kept = std::min<int>(text.size(), longestPageText);
    // Cutting between a surrogate pair would leave half a character. If kept is 256 and index 255
    // holds a high surrogate, kept becomes 255.
    if (kept < text.size() && text.at(kept - 1).isHighSurrogate())
        --kept;
    QString escaped;
    for (const QChar c : text.left(kept)) {
        const ushort u = c.unicode();
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\r')
            escaped += "\\r";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\t')
            escaped += "\\t";
        else if (u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029)
            escaped += QString("\\u%1").arg(u, 4, 16, QChar('0'));
        else
            escaped += c;
    }
    // length is the larger of fullLength and the text's own size, so the default of -1 falls back
    // to text.size(). A 300-character text ends as its first 256 characters, escaped, followed by
    // "... (300 characters)".
    if (kept < length)
        escaped += QString("... (%1 characters)").arg(length);
    return escaped;
}
