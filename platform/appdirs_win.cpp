/*
 * On Windows the program directory is also the data directory, the browser's profile and cache sit
 * under the executable's folder, and folders open through the shell.
 */
#include "appdirs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

namespace appdirs {

QString dataDirectoryOf(const QString& programDir)
{
    return programDir;
}

QString browserProfileDirectory()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/uCache/path1");
}

QString browserCacheDirectory()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/uCache/path2");
}

QString openFolder(const QString& dir)
{
    // A failure returns a message naming the folder; success returns an empty string.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(dir)))
        return QStringLiteral("无法打开文件夹 %1").arg(dir);
    return {};
}

} // namespace appdirs
