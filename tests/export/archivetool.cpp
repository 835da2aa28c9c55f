#include "archivetool.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

ToolResult run7z(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("7z"), arguments);
    process.closeWriteChannel();
    ToolResult result;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(5000);
        result.output = QStringLiteral("7z did not finish");
        return result;
    }
    result.output = QString::fromUtf8(process.readAll());
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

QStringList archiveEntries(const QString& archivePath)
{
    const ToolResult listing = run7z({QStringLiteral("l"), QStringLiteral("-slt"), archivePath});
    QStringList entries;
    for (const QString& line : listing.output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Path = ")) && line.trimmed() != QLatin1String("Path = ") + archivePath)
            entries << line.mid(7).trimmed();
    }
    entries.sort();
    return entries;
}

QMap<QString, QByteArray> treeContents(const QString& root)
{
    QMap<QString, QByteArray> contents;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        contents.insert(base.relativeFilePath(path), file.readAll());
    }
    return contents;
}
