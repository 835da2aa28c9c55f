// The start's recovery of a cut-short export on whatever an "export.lock" may hold: written by
// another client, cut short by a power cut, or garbled on disk.

#include "exportrecovery.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

namespace {

QTemporaryDir* programDir = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The lock file names the application that holds it.
    new QCoreApplication(*argc, *argv);
    programDir = new QTemporaryDir;
    return programDir->isValid() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString lockPath = programDir->filePath(QStringLiteral("export.lock"));
    QFile lock(lockPath);
    if (!lock.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    lock.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    lock.close();
    // No marker: an export killed before it wrote one never stopped the server, so nothing is run.
    recoverCutShortExport({programDir->path(), programDir->path()},
                          RunLog(programDir->filePath(QStringLiteral("runlog.txt"))));
    QFile::remove(lockPath);
    QFile::remove(programDir->filePath(QStringLiteral("runlog.txt")));
    return 0;
}
