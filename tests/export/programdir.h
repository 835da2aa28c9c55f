#pragma once
// The program directory an export test runs in (the test program's own, a fresh copy with blanks
// and Chinese characters in its path): its batch files, its exam data and what an export leaves.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// What the stand-in batch files note in calls.txt.
extern const QByteArray kStopOk;
extern const QByteArray kRestartOk;
extern const QString kPassword;

QString appDir();
QString inAppDir(const QString& name);

// Lays out the exam data every export test packs: uploads (with an empty folder and Chinese names),
// logs, a database and a file that is no exam data.
void writeExamData();

// The batch files of the stand-in server; an empty script means no file.
void installScript(const QString& name, const QByteArray& script);

// What the batch files of `dir` noted, in order.
QStringList calls(const QString& dir = appDir());

// The archives of the program directory, finished or not.
QStringList archives();

// The finished archives of `dir`: "backup.<time stamp>" and nothing after it.
QStringList finishedArchives(const QString& dir);

// What an export may leave in `dir` besides exam data and finished archives: its marker and lock,
// temporary archives and snapshot folders.
QStringList exportLeftovers(const QString& dir);

// Why a run of "exportDataProgress" payloads is not whole percents rising to 100; empty when it is.
QString progressFault(const QStringList& payloads);

// The exam data an export packs; it must never change.
QMap<QString, QByteArray> examData();

// Each export's run-log line naming the 7-Zip library it packs with.
inline const QString kLibraryLinePrefix = QStringLiteral("打包用的 7-Zip 库: ");

// The run-log messages written after `before`, without their time stamps and line ends, and without
// the library line (checked once, by the export operation's test).
QStringList newLogMessages(const QString& runLogPath, const QByteArray& before);

// The program directory's own entries, without what the test and the browser write there.
QStringList programDirNames();

// The program directory's entries without what the test, the run log, the browser and exports write.
QMap<QString, QByteArray> withoutOwnFiles(QMap<QString, QByteArray> entries);

// True while the process runs; a zombie has ended and only waits for its parent.
bool isRunning(qint64 pid);

// Why the program directory does not hold one archive named "backup.<time stamp>" that passes
// 7-Zip's own test and holds exam.db as its only database; empty when it does.
QString finishedArchiveFault();

// Why what a finished export left in the program directory is not one archive that holds just what
// packing the directory in place holds (names, sizes, CRCs) and passes 7-Zip's own test, beside
// `namesBefore` and nothing else: no snapshot folder, no marker, no lock. Empty when it is.
QString exportResultFault(const QStringList& namesBefore);
