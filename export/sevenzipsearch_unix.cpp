/*
 * Builds the POSIX search places. The environment variable comes first, otherwise the conffile's
 * setting. The candidates are the two system paths, then the program directory's own library.
 * configuredBy records which source named the library, so the error can point to it.
 */
#include "sevenzipsearch.h"

#include "installation.h"
#include "nativepath.h"
#include "sevenziplibrary.h"

#include <QFile>

namespace {

// The conffile is read as the service host reads it; a program directory without one (the stage)
// names no library.
QString configuredLibrary(const QString& programDir)
{
    QFile conffile(programDir + QLatin1Char('/') + QLatin1String(installation::kConfigName));
    // A conffile that is missing or cannot be opened names no library.
    if (!conffile.open(QIODevice::ReadOnly))
        return {};
    return QString::fromStdString(installation::setting(conffile.readAll().toStdString(), SevenZipSearch::kConfigKey));
}

} // namespace

SevenZipSearch::SevenZipSearch(const QString& programDir)
    : candidates{QStringLiteral("/usr/lib/7zip/7z.so"), QStringLiteral("/usr/lib/p7zip/7z.so"),
                 fromNativeString(sevenZipLibraryPath(toNativeString(programDir)))}
{
    configured = qEnvironmentVariable(kEnvironmentVariable);
    configuredBy = QString::fromLatin1(kEnvironmentVariable);
    // An environment variable that is set but empty counts as unset, so the conffile decides.
    if (configured.isEmpty()) {
        configured = configuredLibrary(programDir);
        configuredBy = programDir + QLatin1Char('/') + QLatin1String(installation::kConfigName) +
                       QLatin1Char(' ') + QLatin1String(kConfigKey);
    }
}
