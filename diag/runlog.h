#pragma once

#include <QIODevice>
#include <QString>

// Appends (or, with ReadWrite, overwrites from the start) one time-stamped UTF-8 line.
// Returns false when the file could not be opened; the line is then lost.
bool writeRunLog(QString path, QString text, QIODevice::OpenMode mode);

// Chooses the run-log file for this run under appDir and writes the start line.
// Returns the chosen path.
QString prepareRunLog(const QString& appDir);
