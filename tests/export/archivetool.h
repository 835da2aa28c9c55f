#pragma once
// Checks archives with the 7z program, the way a person would by hand.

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
