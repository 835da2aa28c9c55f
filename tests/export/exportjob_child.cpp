// The export job alone in a process of its own, as the client runs it, so that a test can kill it
// at a chosen moment:   export_child PROGRAM_DIR
// With EXPORT_CHILD_KILL_AFTER_COPY set it kills itself with SIGKILL once the data are copied, while
// the exam server still runs. Exit code 0 when the archive was written, 1 otherwise.

#include "exportjob.h"
#include "programdirs.h"

#include <QCoreApplication>
#include <QDir>

#include <csignal>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString programDir = QString::fromLocal8Bit(argv[1]);
    // The data directory as the client decides it: an installed copy's lies elsewhere.
    const ProgramDirs dirs{programDir, appdirs::dataDirectoryOf(programDir)};
    QDir().mkpath(dirs.data + QStringLiteral("/runlog"));
    ExportJob::Listener listener;
    if (qEnvironmentVariableIsSet("EXPORT_CHILD_KILL_AFTER_COPY"))
        listener.copied = [] { std::raise(SIGKILL); };
    return ExportJob(dirs, RunLog(dirs.data + QStringLiteral("/runlog/runlog.txt")), listener).run() ? 0 : 1;
}
