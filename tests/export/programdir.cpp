#include "programdir.h"

#include "archivepacker.h"
#include "archivetool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

const QByteArray kStopOk = "echo stop >> calls.txt\n";
// The 0.5 s sleep keeps the restart running long enough for a test to act between its begin and
// end lines.
const QByteArray kRestartOk = "echo restart-begin >> calls.txt\nsleep 0.5\necho restart-end >> calls.txt\n";
const QString kPassword = QStringLiteral("lumo");

QString appDir()
{
    return QCoreApplication::applicationDirPath();
}

QString inAppDir(const QString& name)
{
    return appDir() + QLatin1Char('/') + name;
}

void writeExamData()
{
    writeFile(inAppDir("uploads/考生/answer.txt"), "答案 A\n");
    writeFile(inAppDir("uploads/photos/p1.jpg"), QByteArray(200000, '\x5A'));
    QDir().mkpath(inAppDir("uploads/empty"));
    writeFile(inAppDir("logs/server.log"), "started\n");
    writeFile(inAppDir("exam.db"), "sqlite exam");
    // Matches neither *.db nor *.DB, so examData leaves it out and an archive must not hold it.
    writeFile(inAppDir("cache.db.bak"), "not exported");
}

void installScript(const QString& name, const QByteArray& script)
{
    // Removed first, so an empty script leaves no file at all.
    QFile::remove(inAppDir(name));
    if (!script.isEmpty())
        writeFile(inAppDir(name), script);
}

QStringList calls(const QString& dir)
{
    // Empty pieces are skipped, so the trailing line end adds no entry.
    return QString::fromUtf8(readFile(dir + QStringLiteral("/calls.txt"))).split('\n', Qt::SkipEmptyParts);
}

QStringList archives()
{
    return QDir(appDir()).entryList({"backup.*"}, QDir::Files);
}

QStringList finishedArchives(const QString& dir)
{
    // "backup." then four digits, five dash-two-digit groups and a dash with three digits;
    // anything after, such as .tmp, fails the $ anchor.
    static const QRegularExpression archiveName(QStringLiteral("^backup\\.\\d{4}(-\\d\\d){5}-\\d{3}$"));
    return QDir(dir).entryList(QDir::Files).filter(archiveName);
}

QStringList exportLeftovers(const QString& dir)
{
    // Names starting "export." or ending ".tmp" or ".staging", hidden ones included.
    static const QRegularExpression leftover(QStringLiteral("^export\\.|\\.tmp$|\\.staging$"));
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).filter(leftover);
}

QString progressFault(const QStringList& payloads)
{
    if (payloads.size() < 2)
        return QStringLiteral("too few progress events");
    static const QRegularExpression percentPayload(QStringLiteral("^\\{\"percent\": (\\d+)\\}$"));
    // Starting at -1 lets the first percent be 0. Example: 0, 50, 100 passes; 0, 50, 50 gives "50
    // after 50"; 0, 90 gives "ends at 90".
    int last = -1;
    for (const QString& payload : payloads) {
        const QRegularExpressionMatch match = percentPayload.match(payload);
        if (!match.hasMatch())
            return QStringLiteral("not a progress payload: ") + payload;
        const int percent = match.captured(1).toInt();
        // Percents must rise strictly and never pass 100.
        if (percent <= last || percent > 100)
            return QStringLiteral("%1 after %2").arg(percent).arg(last);
        last = percent;
    }
    return last == 100 ? QString() : QStringLiteral("ends at %1").arg(last);
}

QMap<QString, QByteArray> examData()
{
    QMap<QString, QByteArray> data;
    for (const QString& folder : {QStringLiteral("uploads"), QStringLiteral("logs")}) {
        const QMap<QString, QByteArray> tree = treeContents(inAppDir(folder));
        for (auto it = tree.begin(); it != tree.end(); ++it)
            data.insert(folder + '/' + it.key(), it.value());
    }
    // Only top-level *.db and *.DB files count.
    for (const QString& name : QDir(appDir()).entryList({"*.db", "*.DB"}, QDir::Files))
        data.insert(name, readFile(inAppDir(name)));
    return data;
}

QStringList newLogMessages(const QString& runLogPath, const QByteArray& before)
{
    QStringList messages;
    // Only the bytes after the length of `before` are read, so `before` must be the file's earlier
    // content.
    for (const QByteArray& line : readFile(runLogPath).mid(before.size()).split('\n')) {
        // Skips the 23-character time stamp and its space; trimmed drops the '\r'.
        const QString message = QString::fromUtf8(line.mid(24)).trimmed();
        if (!message.isEmpty() && !message.startsWith(kLibraryLinePrefix))
            messages << message;
    }
    return messages;
}

QStringList programDirNames()
{
    QStringList names = QDir(appDir()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    // Removed by exact name, so only top-level entries named so are taken out.
    for (const char* own : {"calls.txt", "runlog", "uCache"})
        names.removeAll(own);
    return names;
}

QMap<QString, QByteArray> withoutOwnFiles(QMap<QString, QByteArray> entries)
{
    // keys() returns a copy, so removing entries does not disturb the loop.
    for (const QString& key : entries.keys()) {
        const QString top = key.section('/', 0, 0);
        // Judged by the top-level component, so everything under runlog or uCache goes, and every
        // name starting "backup.".
        if (top == "calls.txt" || top == "runlog" || top == "uCache" || top.startsWith("backup."))
            entries.remove(key);
    }
    return entries;
}

bool isRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The command name in parentheses may itself hold ')', so the last one ends it.
    const int afterName = line.lastIndexOf(')');
    // Two past ')' skips the space to the state letter; Z marks a zombie.
    return afterName > 0 && line.mid(afterName + 2, 1) != "Z";
}

namespace {

QString differenceFromPackingInPlace(const QString& archive)
{
    // Packed inside the program directory and removed once its listing is read.
    const QString inPlace = inAppDir(QStringLiteral("in-place.7z"));
    {
        // The packer lives only in this block, so it is destroyed before either archive is listed.
        ArchivePacker packer(appDir());
        if (!packer.pack(inPlace, kPassword))
            return QStringLiteral("packing in place failed: ") + packer.lastError();
    }
    const QMap<QString, QString> fromSnapshot = archiveDetails(archive);
    const QMap<QString, QString> packedInPlace = archiveDetails(inPlace);
    QFile::remove(inPlace);
    if (!fromSnapshot.contains(QStringLiteral("uploads/recordings/r1.mp4")))
        return QStringLiteral("the recording is missing from ") + archive;
    // Map equality compares path, size, modification time, attributes and CRC of every entry.
    if (fromSnapshot != packedInPlace)
        return QStringLiteral("entries differ: %1 from the snapshot, %2 in place")
            .arg(QStringList(fromSnapshot.keys()).join(' '), QStringList(packedInPlace.keys()).join(' '));
    if (run7z({QStringLiteral("t"), QStringLiteral("-p") + kPassword, archive}).exitCode != 0)
        return QStringLiteral("7z t fails on ") + archive;
    return {};
}

} // namespace

QString exportResultFault(const QStringList& namesBefore)
{
    const QStringList made = archives();
    // Exactly one backup.* file, finished or not, must exist.
    if (made.size() != 1)
        return QStringLiteral("%1 archives: %2").arg(made.size()).arg(made.join(' '));
    const QString difference = differenceFromPackingInPlace(inAppDir(made.front()));
    if (!difference.isEmpty())
        return difference;
    QStringList namesAfter = programDirNames();
    // Both lists come from entryList in the same name order, so after removing the archive the
    // list must equal namesBefore exactly.
    namesAfter.removeAll(made.front());
    if (namesAfter != namesBefore)
        return QStringLiteral("the program directory holds %1, not %2 and the archive")
            .arg(namesAfter.join(' '), namesBefore.join(' '));
    return {};
}

QString finishedArchiveFault()
{
    const QStringList made = archives();
    if (made.size() != 1)
        return QStringLiteral("%1 archives: %2").arg(made.size()).arg(made.join(' '));
    const QString archive = inAppDir(made.front());
    if (!QRegularExpression(QStringLiteral("^backup\\.\\d{4}(-\\d\\d){5}-\\d{3}$")).match(made.front()).hasMatch())
        return QStringLiteral("not an archive's name: ") + made.front();
    const ToolResult test = run7z({QStringLiteral("t"), QStringLiteral("-p") + kPassword, archive});
    if (test.exitCode != 0)
        return QStringLiteral("7z t fails on %1: %2").arg(archive, test.output);
    // Entries ending .db, .DB or .bak; only exam.db may be among them, which also rules out
    // cache.db.bak.
    const QStringList databases = archiveEntries(archive).filter(QRegularExpression(QStringLiteral("\\.(db|DB|bak)$")));
    if (databases != QStringList{QStringLiteral("exam.db")})
        return QStringLiteral("databases in the archive: ") + databases.join(' ');
    return {};
}
