#pragma once

#include "appdirs.h"

#include <QCoreApplication>
#include <QString>

// Where the client's files lie: the program directory (the client, loading.html, the batch files,
// 7-Zip's library) and the data directory (exam data, exports, run log, export marker and lock).
// The window and the program entry read them once and hand them to each behaviour as values.
struct ProgramDirs {
    QString program;
    QString data;

    // The directory of the executable, and the data directory appdirs decides for it: the same
    // folder unless this is an installed copy.
    static ProgramDirs ofThisProgram()
    {
        const QString dir = QCoreApplication::applicationDirPath();
        return {dir, appdirs::dataDirectoryOf(dir)};
    }
};
