// An export cut short by kill -9 at the moments that matter, finished off by the next start's
// recovery; and the export without room for its snapshot, on a file system that small.

#include "archivepacker.h"
#include "archivetool.h"
#include "examdata.h"
#include "exportjob.h"
#include "exportmarker.h"
#include "exportrecovery.h"
#include "programdir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <thread>

namespace {

const QString kLibrary = QStringLiteral(SEVEN_ZIP_LIBRARY);
const QString kChild = QStringLiteral(EXPORT_CHILD);
// Each script is written as stop.bat or restart.bat and appends a word to calls.txt, and the tests
// compare calls(programDir) against those words. The restart writes begin and end around a 0.2 s
// sleep, so a restart that is cut short leaves a restart-begin with no matching restart-end.
const QByteArray kStop = "echo stop >> calls.txt\n";
const QByteArray kRestart = "echo restart-begin >> calls.txt\nsleep 0.2\necho restart-end >> calls.txt\n";

} // namespace

class ExportRecoveryTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void recoversKilledExport_data();
    void recoversKilledExport();
    void leavesLiveExportAlone();
    void packsInPlaceWithoutRoomForSnapshot_data();
    void packsInPlaceWithoutRoomForSnapshot();
    void staleLockReason_data();
    void staleLockReason();
    void staleLockLetsRecoveryAndExportGoOn_data();
    void staleLockLetsRecoveryAndExportGoOn();
    void removesOnlyExactLeftovers();
    void recoveryOnWorkerThreadIsBounded();

private:
    // Joins name under programDir with a '/', so it points into the right tree only after
    // makeProgramDir has set programDir.
    QString path(const QString& name) const { return programDir + QLatin1Char('/') + name; }
    void makeProgramDir(const QString& dir, int recordingBytes);

    // Replaced with a fresh temporary directory in init(), so files from one test never appear in
    // the next one's program directory.
    std::unique_ptr<QTemporaryDir> base;
    QString programDir;
};

void ExportRecoveryTest::init()
{
    base = std::make_unique<QTemporaryDir>();
    QVERIFY(base->isValid());
}

// Sets programDir first, so every path() call below lands in the new tree. It then fills the tree
// with the library, uploads with non-ASCII names, a recording of recordingBytes noise bytes, a
// log, exam.db and working stop and restart batch files.
void ExportRecoveryTest::makeProgramDir(const QString& dir, int recordingBytes)
{
    programDir = dir;
    QVERIFY(QDir().mkpath(programDir + "/runlog"));
    QVERIFY(QFile::copy(kLibrary, path("7z.so")));
    writeFile(path("uploads/考生/answer.txt"), "答案 B\n");
    writeFile(path("uploads/recordings/r1.mp4"), noise(recordingBytes, 99));
    writeFile(path("logs/corvid.log"), "GET /proxy/connect\n");
    writeFile(path("exam.db"), "sqlite exam");
    writeFile(path("stop.bat"), kStop);
    writeFile(path("restart.bat"), kRestart);
}

// The last two columns choose the kill: the test kills the child once a backup.*.tmp exists, or
// the child ends itself after the copy via EXPORT_CHILD_KILL_AFTER_COPY. Rows where neither is set
// are killed by their own batch scripts.
void ExportRecoveryTest::recoversKilledExport_data()
{
    QTest::addColumn<QByteArray>("stopScript");
    QTest::addColumn<QByteArray>("restartScript");
    QTest::addColumn<bool>("killWhilePacking");
    QTest::addColumn<bool>("killAfterCopy");

    // A batch file's parent is the exporting process: the script kills it as a crash would.
    QTest::newRow("after the copy, the server running") << kStop << kRestart << false << true;
    // In the batch shell, $PPID is the exporting process, so kill -9 ends the export right after
    // "stop" is logged, with the server stopped.
    QTest::newRow("after stop.bat") << QByteArray(kStop + "kill -9 $PPID\n") << kRestart << false << false;
    QTest::newRow("while packing") << kStop << kRestart << true << false;
    // The restart logs restart-begin and then kills the export, leaving the server half restarted.
    QTest::newRow("during restart.bat")
        << kStop << QByteArray("echo restart-begin >> calls.txt\nkill -9 $PPID\n") << false << false;
}

void ExportRecoveryTest::recoversKilledExport()
{
    QFETCH(QByteArray, stopScript);
    QFETCH(QByteArray, restartScript);
    QFETCH(bool, killWhilePacking);
    QFETCH(bool, killAfterCopy);
    // 48 MiB of noise keeps packing busy long enough for the 60 s poll below to see the temporary
    // archive and kill the child mid-pack.
    makeProgramDir(base->filePath("考试 程序"), 48 * 1024 * 1024);
    writeFile(path("stop.bat"), stopScript);
    writeFile(path("restart.bat"), restartScript);

    QProcess child;
    // Only this row changes the child's environment. The other rows leave the default inherited
    // environment.
    if (killAfterCopy) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("EXPORT_CHILD_KILL_AFTER_COPY", "1");
        child.setProcessEnvironment(environment);
    }
    child.start(kChild, {programDir});
    QVERIFY(child.waitForStarted());
    if (killWhilePacking) {
        // Polls up to 60 s until the archive's temporary file exists, then sends SIGKILL so the
        // export dies while packing.
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(programDir).entryList({"backup.*.tmp"}, QDir::Files).isEmpty(), 60000);
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    }
    QVERIFY(child.waitForFinished(120000));
    // Whichever way each row kills the export, the child must end in a crash rather than a normal
    // exit.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // The export.unfinished marker must outlive the crash, because the next start's recovery
    // depends on it. On failure, the message lists every leftover.
    QVERIFY2(exportLeftovers(programDir).contains("export.unfinished"), qPrintable(exportLeftovers(programDir).join(' ')));

    // The next start, with batch files that work again.
    writeFile(path("stop.bat"), kStop);
    writeFile(path("restart.bat"), kRestart);
    // Saves the log's current content so that only the lines recovery appends are checked below.
    const QByteArray logBefore = readFile(path("runlog/runlog.txt"));
    recoverCutShortExport({programDir, programDir}, RunLog(path("runlog/runlog.txt")));

    QCOMPARE(exportLeftovers(programDir), QStringList());
    // A cut-short export's partial archive is removed, not kept as a finished one.
    QCOMPARE(finishedArchives(programDir), QStringList());
    const QStringList trace = calls(programDir);
    if (killAfterCopy) {
        // The server was never stopped: nothing to restart.
        QCOMPARE(trace, QStringList());
    } else {
        // Only calls after the last "stop" are counted, because a killed restart may leave an
        // unmatched restart-begin. For example, stop, restart-begin, restart-begin, restart-end
        // gives one restart-end, and it is the last call.
        const QStringList sinceLastStop = trace.mid(trace.lastIndexOf("stop") + 1);
        QCOMPARE(sinceLastStop.count("restart-end"), 1);
        QCOMPARE(trace.last(), QString("restart-end"));
    }
    const QByteArray log = readFile(path("runlog/runlog.txt")).mid(logBefore.size());
    // Each run-log line ends in CRLF, so one CRLF means recovery wrote exactly one line.
    QCOMPARE(log.count("\r\n"), 1);
    QVERIFY2(log.contains("上次导出被中断"), log.constData());

    // A second start finds nothing to do; the next export works.
    recoverCutShortExport({programDir, programDir}, RunLog(path("runlog/runlog.txt")));
    // The trace is unchanged, so the second recovery ran no batch file at all.
    QCOMPARE(calls(programDir), trace);
    QProcess next;
    next.start(kChild, {programDir});
    QVERIFY(next.waitForFinished(120000));
    QCOMPARE(next.exitCode(), 0);
    // The fresh export's calls come after the old trace, in the order stop, restart-begin,
    // restart-end.
    QCOMPARE(calls(programDir).mid(trace.size()), (QStringList{"stop", "restart-begin", "restart-end"}));
    QCOMPARE(finishedArchives(programDir).size(), 1);
    // 7z's "t" command tests the archive with kPassword. Exit code 0 means it opens and every
    // entry checks out.
    QCOMPARE(run7z({"t", "-p" + kPassword, path(finishedArchives(programDir).front())}).exitCode, 0);
    QCOMPARE(exportLeftovers(programDir), QStringList());
}

// A second client in the same program directory neither recovers nor starts an export while the
// first one exports: it would restart the server under it or remove its files.
void ExportRecoveryTest::leavesLiveExportAlone()
{
    makeProgramDir(base->filePath("考试 程序"), 1024);
    // This marker, held open by this test, stands for an export that is still running. The staging
    // tree below stands for its work in progress.
    ExportMarker running(programDir, RunLog(path("runlog/runlog.txt")));
    QString error;
    QVERIFY2(running.begin(error), qPrintable(error));
    writeFile(path("backup.2026-12-12-10-00-00-000.staging/uploads/a.txt"), "being packed");

    // Recovery must notice the live marker, run no batch file, keep the staging tree, and log that
    // the export is still going.
    recoverCutShortExport({programDir, programDir}, RunLog(path("runlog/runlog.txt")));
    QCOMPARE(calls(programDir), QStringList());
    QVERIFY(QFileInfo::exists(path("backup.2026-12-12-10-00-00-000.staging/uploads/a.txt")));
    QVERIFY(readFile(path("runlog/runlog.txt")).contains("导出仍在进行"));

    std::vector<QString> messages;
    ExportJob::Listener listener;
    listener.finished = [&messages](unsigned, const QString& msg) { messages.push_back(msg); };
    // run() fails with exactly one message about another client exporting, and it never calls
    // stop.bat.
    QVERIFY(!ExportJob({programDir, programDir}, RunLog(path("runlog/runlog.txt")), listener).run());
    QCOMPARE(messages, std::vector<QString>{"打包失败:另一个客户端正在导出数据"});
    QCOMPARE(calls(programDir), QStringList());

    // After finish() and removal of the staging tree, no leftovers remain, so finish clears
    // whatever begin created.
    running.finish();
    QDir(path("backup.2026-12-12-10-00-00-000.staging")).removeRecursively();
    QCOMPARE(exportLeftovers(programDir), QStringList());
}

void ExportRecoveryTest::packsInPlaceWithoutRoomForSnapshot_data()
{
    QTest::addColumn<bool>("fullAtStop");
    QTest::addColumn<QString>("logged"); // what the run-log line says after the snapshot's failure

    // Without fullAtStop the copy fails up front for lack of space. With it, the copy succeeds,
    // but copying the grown file again hits a full disk.
    QTest::newRow("no room before the copy") << false << "磁盘空间不足";
    // The copy fits, but the disk is full when the file that grew since must be copied again.
    QTest::newRow("disk full at the stop") << true << "No space left on device";
}

// A file system too small for the snapshot: the data are packed in place before the restart, and the
// archive holds them as they stood at the stop.
void ExportRecoveryTest::packsInPlaceWithoutRoomForSnapshot()
{
    QFETCH(bool, fullAtStop);
    QFETCH(QString, logged);
    const QString mountPoint = base->filePath("small-disk");
    QVERIFY(QDir().mkpath(mountPoint));
    // Mounting needs root, so the test is skipped elsewhere. The scope guard below lazily unmounts
    // on every exit, including a failed QVERIFY.
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=128m", "tmpfs", mountPoint}) != 0)
        QSKIP("a small tmpfs cannot be mounted here (needs root)");
    const auto unmount = qScopeGuard([mountPoint] { QProcess::execute("umount", {"-l", mountPoint}); });
    makeProgramDir(mountPoint + "/考试 程序", 1024 * 1024);
    // Data that compress well, so that the archive fits where a copy of them would not.
    const qint64 available = QStorageInfo(programDir).bytesAvailable();
    // Without fullAtStop, the zero-filled file takes 60% of free space, so a second copy cannot
    // fit but the compressed archive can. For example, 120 MiB free gives a 72 MiB file.
    const int silence = fullAtStop ? 8 * 1024 * 1024 : int(available * 6 / 10);
    writeFile(path("uploads/recordings/silence.wav"), QByteArray(silence, '\0'));
    // This restart script adds "archive-present" between its begin and end entries, which shows
    // whether the archive already exists while the restart runs.
    writeFile(path("restart.bat"), restartScriptNotingArchives());

    std::vector<std::pair<unsigned, QString>> results;
    ExportJob::Listener listener;
    listener.finished = [&results](unsigned errcode, const QString& msg) { results.emplace_back(errcode, msg); };
    const QString filler = mountPoint + "/filler";
    if (fullAtStop) {
        // Runs after the snapshot copy. The file is rewritten at twice the size with other bytes,
        // then the filler leaves only silence/2 bytes free. For example, 8 MiB gives a 16 MiB file
        // with 4 MiB free, so copying it again fails.
        listener.copied = [&] {
            writeFile(path("uploads/recordings/silence.wav"), QByteArray(2 * silence, '\1'));
            const qint64 free = QStorageInfo(programDir).bytesAvailable();
            writeFile(filler, QByteArray(int(free - silence / 2), '\0'));
        };
    }
    // The export succeeds despite the snapshot failure. The filler is then removed so the
    // comparison pack below has room.
    QVERIFY(ExportJob({programDir, programDir}, RunLog(path("runlog/runlog.txt")), listener).run());
    QFile::remove(filler);

    QCOMPARE(results, (std::vector<std::pair<unsigned, QString>>{{0, "打包完成"}}));
    // "archive-present" falls between restart-begin and restart-end, so the archive was packed in
    // place before the restart finished.
    QCOMPARE(calls(programDir), (QStringList{"stop", "restart-begin", "archive-present", "restart-end"}));
    const QStringList log = newLogMessages(path("runlog/runlog.txt"), QByteArray());
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.front().startsWith("无法建立导出快照，改为先打包再重启服务: "), qPrintable(log.front()));
    QVERIFY2(log.front().contains(logged), qPrintable(log.front()));

    QCOMPARE(finishedArchives(programDir).size(), 1);
    const QString archive = path(finishedArchives(programDir).front());
    const QString inPlace = base->filePath("in-place.7z");
    // The tree is packed again as it stands now. In the fullAtStop row, that includes the changed
    // file, so matching details prove the archive holds the data as at the stop, not as at the
    // copy.
    ArchivePacker packer(programDir);
    QVERIFY2(packer.pack(inPlace, kPassword), qPrintable(packer.lastError()));
    QCOMPARE(archiveDetails(archive), archiveDetails(inPlace));
    QCOMPARE(run7z({"t", "-p" + kPassword, archive}).exitCode, 0);
    QCOMPARE(exportLeftovers(programDir), QStringList());
}

void ExportRecoveryTest::staleLockReason_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("recentlyWritten");
    QTest::addColumn<QString>("reason"); // empty: may be held, QLockFile checks its owner

    // Lock contents are lines laid out as QLockFile writes them: pid, application name, host name,
    // and optionally two ids. This machine is "exam-pc" with id "id-1", as passed below.
    QTest::newRow("own lock with machine id") << QByteArray("4242\nRurirovove\nexam-pc\nid-1\nboot-1\n") << false << "";
    QTest::newRow("own lock without machine id") << QByteArray("4242\nRurirovove\nexam-pc\n") << false << "";
    QTest::newRow("empty, left by a power cut") << QByteArray() << false << "锁文件为空";
    // An empty lock that was written a moment ago may still be filling, so it is not called stale.
    // Garbled content is stale even when recent.
    QTest::newRow("empty while its owner writes it") << QByteArray() << true << "";
    QTest::newRow("cut short") << QByteArray("4242\nRuri") << false << "锁文件不完整";
    QTest::newRow("garbled") << QByteArray("\xff\xfe garbage\n\n\n\n") << false << "锁文件内容无法识别";
    QTest::newRow("garbled while written") << QByteArray("x\ny\nz\n") << true << "锁文件内容无法识别";
    QTest::newRow("pid 0") << QByteArray("0\nRurirovove\nexam-pc\n") << false << "锁文件中的进程号 0 无效";
    QTest::newRow("pid -1") << QByteArray("-1\nRurirovove\nexam-pc\n") << false << "锁文件中的进程号 -1 无效";
    QTest::newRow("another machine") << QByteArray("4242\nRurirovove\nother-pc\nid-2\nboot-2\n") << false
                                     << "锁属于另一台计算机 other-pc";
    // A matching host name does not save a lock whose machine id differs from this machine's.
    QTest::newRow("same name, another machine id") << QByteArray("4242\nRurirovove\nexam-pc\nid-2\nboot-2\n") << false
                                                   << "锁属于另一台计算机（机器标识不同）";
}

void ExportRecoveryTest::staleLockReason()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, recentlyWritten);
    QFETCH(QString, reason);
    QCOMPARE(staleExportLockReason(contents, "exam-pc", "id-1", recentlyWritten), reason);
}

// Locks that no live process of this machine holds, as a cut-short export or a copied program
// directory leaves them: the start's recovery restarts the server and the next export works.
void ExportRecoveryTest::staleLockLetsRecoveryAndExportGoOn_data()
{
    QTest::addColumn<QByteArray>("lock");
    QTest::addColumn<QString>("reason");

    QTest::newRow("empty lock of a cut-short export") << QByteArray() << "锁文件为空";
    QTest::newRow("garbled") << QByteArray("garbage\n\n\n\n") << "锁文件内容无法识别";
    QTest::newRow("pid 0") << QByteArray("0\nRurirovove\n\n") << "锁文件中的进程号 0 无效";
    QTest::newRow("pid -1") << QByteArray("-1\nRurirovove\n\n") << "锁文件中的进程号 -1 无效";
    QTest::newRow("another machine") << QByteArray("1\nRurirovove\nother-exam-pc\n") << "锁属于另一台计算机 other-exam-pc";
}

void ExportRecoveryTest::staleLockLetsRecoveryAndExportGoOn()
{
    QFETCH(QByteArray, lock);
    QFETCH(QString, reason);
    makeProgramDir(base->filePath("考试 程序"), 1024);
    // The "stopping" marker plus the stale lock stand for an export cut off after it stopped the
    // server.
    writeFile(path("export.unfinished"), "stopping");
    writeFile(path("export.lock"), lock);
    // Written before the power cut, not a moment ago.
    QFile lockFile(path("export.lock"));
    QVERIFY(lockFile.open(QIODevice::ReadWrite));
    // Back-dates the modification time by 60 s, so an empty lock is not taken as one still being
    // written.
    QVERIFY(lockFile.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    lockFile.close();

    // Recovery must delete the lock, run only the restart (no stop), and write two lines: one
    // naming the lock and its reason, and one about the interrupted export.
    const ExportRecovery recovery = recoverCutShortExport({programDir, programDir}, RunLog(path("runlog/runlog.txt")));
    QCOMPARE(recovery.found, ExportRecovery::Found::CutShortExport);
    QVERIFY(recovery.restartRun);
    QVERIFY(recovery.serverBack);
    QCOMPARE(calls(programDir), (QStringList{"restart-begin", "restart-end"}));
    const QByteArray log = readFile(path("runlog/runlog.txt"));
    QCOMPARE(log.count("\r\n"), 2);
    QVERIFY2(log.contains(QStringLiteral("已删除无人持有的导出锁 %1: %2\r\n").arg(path("export.lock"), reason).toUtf8()),
             log.constData());
    QVERIFY2(log.contains("上次导出被中断：已清理临时文件并重启考试服务\r\n"), log.constData());
    QCOMPARE(exportLeftovers(programDir), QStringList());

    // The same lock again, now found by the next export.
    writeFile(path("export.lock"), lock);
    QVERIFY(lockFile.open(QIODevice::ReadWrite));
    QVERIFY(lockFile.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    lockFile.close();
    std::vector<QString> messages;
    ExportJob::Listener listener;
    listener.finished = [&messages](unsigned, const QString& msg) { messages.push_back(msg); };
    QVERIFY(ExportJob({programDir, programDir}, RunLog(path("runlog/runlog.txt")), listener).run());
    QCOMPARE(messages, std::vector<QString>{"打包完成"});
    QCOMPARE(finishedArchives(programDir).size(), 1);
    QCOMPARE(exportLeftovers(programDir), QStringList());
    // Each removal of the stale lock logs the reason, once by recovery and once by the export.
    QCOMPARE(readFile(path("runlog/runlog.txt")).count(reason.toUtf8()), 2);
}

// Only names that are exactly what an export leaves are removed: one with a final line feed is not.
void ExportRecoveryTest::removesOnlyExactLeftovers()
{
    makeProgramDir(base->filePath("考试 程序"), 1024);
    const QString staging = "backup.2026-12-12-10-00-00-000.staging";
    const QString temporary = "backup.2026-12-12-10-00-00-000.77-1.tmp";
    writeFile(path(staging + "/uploads/a.txt"), "left by the export");
    writeFile(path(temporary), "left by the export");
    // A trailing line feed makes these names differ from an export's, so they belong to someone
    // else and must survive.
    writeFile(path(staging + "\n/keep.txt"), "someone's folder");
    writeFile(path(temporary + "\n"), "someone's file");
    // With the marker reading "restarted", recovery only cleans up and does not run restart.bat.
    writeFile(path("export.unfinished"), "restarted");

    const ExportRecovery recovery = recoverCutShortExport({programDir, programDir}, RunLog(path("runlog/runlog.txt")));
    QCOMPARE(recovery.found, ExportRecovery::Found::CutShortExport);
    QVERIFY(!recovery.restartRun);
    QVERIFY(!QFileInfo::exists(path(staging)));
    QVERIFY(!QFileInfo::exists(path(temporary)));
    QCOMPARE(readFile(path(staging + "\n/keep.txt")), QByteArray("someone's folder"));
    QCOMPARE(readFile(path(temporary + "\n")), QByteArray("someone's file"));
}

// The window runs the recovery on a worker thread: a hung restart.bat ends at the batch time limit,
// with everything it started, and the result says the server is not back; the next start tries again.
void ExportRecoveryTest::recoveryOnWorkerThreadIsBounded()
{
    makeProgramDir(base->filePath("考试 程序"), 1024);
    writeFile(path("export.unfinished"), "stopping");
    // The script starts a background sleep, records its pid, and waits for it, so it hangs until
    // something kills it.
    writeFile(path("restart.bat"), "echo restart-begin >> calls.txt\nsleep 1000 &\necho $! > hung.pid\nwait\n");
    // Sets the batch time limit to 1000 ms. The scope guard clears it again, even if a check
    // fails.
    qputenv("RURIROVOVE_BATCH_TIME_LIMIT_MS", "1000");
    const auto restoreLimit = qScopeGuard([] { qunsetenv("RURIROVOVE_BATCH_TIME_LIMIT_MS"); });

    ExportRecovery recovery;
    // Runs recovery on its own thread, as the window does, then joins. The join returns only
    // because the time limit stops the hung script.
    std::thread worker([&] { recovery = recoverCutShortExport({programDir, programDir}, RunLog(path("runlog/runlog.txt")), [] { return true; }); });
    worker.join();
    QCOMPARE(recovery.found, ExportRecovery::Found::CutShortExport);
    QVERIFY(recovery.restartRun);
    QVERIFY(!recovery.serverBack);
    QCOMPARE(recovery.logLine, QString("上次导出被中断：已清理临时文件，重启考试服务失败: 进程执行超时（超过 1000 毫秒）"));
    QVERIFY(readFile(path("runlog/runlog.txt")).endsWith(recovery.logLine.toUtf8() + "\r\n"));
    const pid_t hung = readFile(path("hung.pid")).trimmed().toInt();
    QVERIFY(hung > 0);
    // The background sleep must be gone or a zombie within 5 s, which shows the time limit also
    // ends processes the batch file started.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(hung, 0) != 0 || readFile(QString("/proc/%1/stat").arg(hung)).contains(") Z "), 5000);
    // The marker keeps "stopping", so the next start tries the restart again.
    QCOMPARE(readFile(path("export.unfinished")), QByteArray("stopping"));

    // The next start, with a restart.bat that works.
    writeFile(path("restart.bat"), kRestart);
    recovery = recoverCutShortExport({programDir, programDir}, RunLog(path("runlog/runlog.txt")), [] { return true; });
    QVERIFY(recovery.serverBack);
    QCOMPARE(exportLeftovers(programDir), QStringList());
}

QTEST_GUILESS_MAIN(ExportRecoveryTest)
#include "tst_exportrecovery.moc"
