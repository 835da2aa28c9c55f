#pragma once
// Checks archives with the 7z program, the way a person would by hand, and lays out or reads
// exam data with the odd entries an exam room may hold.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

struct ToolResult {
    int exitCode = -1;
    QString output;
};

// Runs 7z with the arguments and no input, so a password prompt fails instead of waiting.
ToolResult run7z(const QStringList& arguments);

// Entry paths of the archive, read without a password (the headers are not encrypted).
QStringList archiveEntries(const QString& archivePath);

// Every file under root, by path relative to root, with its bytes.
QMap<QString, QByteArray> treeContents(const QString& root);

// Every entry under root, links and special files included and never followed, by relative path:
// a file's bytes, a link's target or the kind of a special file.
QMap<QString, QByteArray> entriesWithoutFollowing(const QString& root);

// Writes the file, its folders first; a failure fails the running test.
void writeFile(const QString& path, const QByteArray& bytes);

// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString& path);

// Bytes that do not compress, the same for the same seed.
QByteArray noise(int size, quint32 seed);

// A restart.bat that notes in calls.txt its start, whether a staging folder or a finished archive
// lies in the program directory while it runs, and its end.
QByteArray restartScriptNotingArchives();

// A UNIX socket file at path, as a program might leave behind.
bool makeSocketFile(const QString& path);

// Path -> size, modification time, attributes and CRC of every entry, from 7z's technical listing.
QMap<QString, QString> archiveDetails(const QString& archivePath);
