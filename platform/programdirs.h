#pragma once

#include <QCoreApplication>
#include <QString>

// Where the client's files lie: the program directory (the client, loading.html, the batch files,
// 7-Zip's library) and the data directory (run log, browser caches). The window and the program
// entry read them once and hand them to each behaviour as values.
struct ProgramDirs {
    QString program;
    QString data;

    // Both are the directory of the executable.
    static ProgramDirs ofThisProgram()
    {
        const QString dir = QCoreApplication::applicationDirPath();
        return {dir, dir};
    }
};
