/*
 * Helpers that export tests use to inspect archives and directory trees. run7z runs the 7z program
 * with no input and collects its merged output; archiveEntries and archiveDetails each call it and
 * parse its -slt technical listing. treeContents and entriesWithoutFollowing snapshot a tree for
 * before/after comparison, and the rest write or read test files, make socket files, seeded noise
 * and a restart script. No state is kept between calls.
 */
#include "archivetool.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

ToolResult run7z(const QStringList& arguments)
{
    QProcess process;
    // Merged channels, so 7z's error messages end up in output too.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("7z"), arguments);
    // Closing stdin makes a password prompt read end of input and fail instead of waiting.
    process.closeWriteChannel();
    ToolResult result;
    // Two minutes; on timeout the process is killed and exitCode stays -1.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(5000);
        result.output = QStringLiteral("7z did not finish");
        return result;
    }
    result.output = QString::fromUtf8(process.readAll());
    // A crash gives -1, the same value as never finishing.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

QStringList archiveEntries(const QString& archivePath)
{
    const ToolResult listing = run7z({QStringLiteral("l"), QStringLiteral("-slt"), archivePath});
    QStringList entries;
    for (const QString& line : listing.output.split(QLatin1Char('\n'))) {
        // The technical listing also prints a Path line for the archive itself; that one, compared
        // after trimming, is left out.
        if (line.startsWith(QLatin1String("Path = ")) && line.trimmed() != QLatin1String("Path = ") + archivePath)
            entries << line.mid(7).trimmed();
    }
    // Sorted so tests compare lists independent of 7z's order.
    entries.sort();
    return entries;
}

QMap<QString, QByteArray> treeContents(const QString& root)
{
    QMap<QString, QByteArray> contents;
    // Files only, so empty folders never appear; hidden files are included.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // An unreadable file still appears, with empty bytes.
        file.open(QIODevice::ReadOnly);
        contents.insert(base.relativeFilePath(path), file.readAll());
    }
    return contents;
}

QMap<QString, QByteArray> entriesWithoutFollowing(const QString& root)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status {};
        // lstat examines the entry itself, so a link is reported as a link; an entry that cannot
        // be stat'ed is skipped.
        if (lstat(QFile::encodeName(path).constData(), &status) != 0)
            continue;
        QByteArray value;
        if (S_ISLNK(status.st_mode)) {
            value = "link -> " + QFile::encodeName(QFile::symLinkTarget(path));
        } else if (S_ISREG(status.st_mode)) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            value = file.readAll();
        } else {
            // Directories give "folder", named pipes "fifo", and sockets or devices "special".
            value = S_ISDIR(status.st_mode) ? "folder" : S_ISFIFO(status.st_mode) ? "fifo" : "special";
        }
        entries.insert(base.relativeFilePath(path), value);
    }
    return entries;
}

bool makeSocketFile(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // The address is zeroed, so a name shorter than sun_path stays zero-terminated; a name as long
    // as the buffer or longer is refused.
    if (name.size() >= int(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // bind creates the socket file on disk; closing the descriptor leaves the file behind.
    const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

QMap<QString, QString> archiveDetails(const QString& archivePath)
{
    const ToolResult listing = run7z({QStringLiteral("l"), QStringLiteral("-slt"), archivePath});
    QMap<QString, QString> details;
    // The -slt listing separates entries by blank lines, one block per entry.
    const QStringList blocks = listing.output.split(QStringLiteral("\n\n"));
    for (const QString& block : blocks) {
        QString path;
        QStringList fields;
        for (const QString& line : block.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("Path = ")))
                path = line.mid(7).trimmed();
            else if (line.startsWith(QLatin1String("Size = ")) || line.startsWith(QLatin1String("Modified = "))
                     || line.startsWith(QLatin1String("Attributes = ")) || line.startsWith(QLatin1String("CRC = ")))
                fields << line.trimmed();
        }
        // Blocks without a Path line, and the archive's own block, are dropped.
        if (!path.isEmpty() && path != archivePath)
            details.insert(path, fields.join(QLatin1Char(' ')));
    }
    return details;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // On failure QVERIFY and QCOMPARE mark the running test failed and return from this function.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray noise(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char((seed = seed * 1103515245u + 12345u) >> 24);
    return bytes;
}

QByteArray restartScriptNotingArchives()
{
    // The case arms are tried in order; when nothing matches, the glob stays the literal backup.*,
    // which ends in * and fits no arm, so nothing is noted.
    return "echo restart-begin >> calls.txt\n"
           "for f in backup.*; do case \"$f\" in\n"
           "  *.staging) echo snapshot-present >> calls.txt ;;\n"
           "  *.tmp) ;;\n"
           "  backup.*[0-9]) echo archive-present >> calls.txt ;;\n"
           "esac; done\n"
           "echo restart-end >> calls.txt\n";
}
