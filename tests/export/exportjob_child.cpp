// The export job alone in a process of its own, as the client runs it, so that a test can kill it
// at a chosen moment:   export_child PROGRAM_DIR
// Exit code 0 when the archive was written, 1 otherwise.

#include "exportjob.h"

#include <QCoreApplication>
#include <QDir>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString programDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(programDir + QStringLiteral("/runlog"));
    return ExportJob({programDir, programDir}, RunLog(programDir + QStringLiteral("/runlog/runlog.txt")), {}).run() ? 0 : 1;
}
