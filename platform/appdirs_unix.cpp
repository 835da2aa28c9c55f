/*
 * Answers the appdirs questions on Unix from installation::layoutOf, for the running program's
 * directory or, for the data directory, the one given, and opens folders through Qt's desktop
 * services.
 */
#include "appdirs.h"

#include "installation.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QStandardPaths>
#include <QUrl>

namespace appdirs {

namespace {

installation::Layout ownLayout()
{
    return installation::layoutOf(QCoreApplication::applicationDirPath().toStdString());
}

} // namespace

// Reads the layout of the directory passed in rather than the running program's.
QString dataDirectoryOf(const QString& programDir)
{
    return QString::fromStdString(installation::layoutOf(programDir.toStdString()).dataDir);
}

QString browserProfileDirectory()
{
    return QString::fromStdString(installation::privateDirectory(ownLayout(), installation::PrivateKind::BrowserProfile));
}

QString browserCacheDirectory()
{
    return QString::fromStdString(installation::privateDirectory(ownLayout(), installation::PrivateKind::BrowserCache));
}

QString openFolder(const QString& dir)
{
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(dir)))
        return {};
    // Qt hands the folder to xdg-open (package xdg-utils); without it nothing opens and nothing says so.
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        return QStringLiteral("无法打开文件夹 %1：找不到xdg-open（请安装xdg-utils）").arg(dir);
    // xdg-open exists, so the handover failed for a reason Qt does not report; only the folder is
    // named.
    return QStringLiteral("无法打开文件夹 %1").arg(dir);
}

} // namespace appdirs
