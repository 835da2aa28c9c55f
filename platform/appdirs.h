#pragma once
// The client's folders, as installation.h decides them for this program: the data directory (exam
// data, exports "backup.*", the run log, the export marker and lock) and the person's own browser
// folders. On Windows, and for any copy that is not an installed package, the program directory
// holds them all.
#include <QString>

namespace appdirs {

// The data directory of the program in programDir (the program's own, or one a test names).
QString dataDirectoryOf(const QString& programDir);
// "uCache/path1" and "uCache/path2" of the browser runtime.
QString browserProfileDirectory();
QString browserCacheDirectory();

// Opens a folder in the desktop's file manager. Empty when it was handed to one; otherwise the
// run-log text that says it could not be opened and why.
QString openFolder(const QString& dir);

} // namespace appdirs
