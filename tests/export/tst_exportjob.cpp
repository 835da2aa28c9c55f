// The export job copies the data while the exam server runs and brings over what changed once it is
// stopped: the archive holds the data exactly as they stood at the stop, whatever changed after the
// copy began and whatever the server writes after its restart.

#include "archivepacker.h"
#include "archivetool.h"
#include "exportjob.h"
#include "programdir.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

const QString kLibrary = QStringLiteral(SEVEN_ZIP_LIBRARY);
const QByteArray kStop = "echo stop >> calls.txt\n";
// The server writes again as soon as it runs: none of it may reach the archive.
const QByteArray kRestartAndWrite = "echo restart >> calls.txt\n"
                                    "echo after >> uploads/a.txt\n"
                                    "echo after > uploads/after-restart.txt\n"
                                    "echo after >> exam.db\n"
                                    "rm -f uploads/c.txt\n";

} // namespace

class ExportJobTest : public QObject
{
    Q_OBJECT

private slots:
    void archiveHoldsTheDataAtTheStop_data();
    void archiveHoldsTheDataAtTheStop();

private:
    QString path(const QString& name) const { return programDir + QLatin1Char('/') + name; }

    QString programDir;
};

void ExportJobTest::archiveHoldsTheDataAtTheStop_data()
{
    QTest::addColumn<bool>("dataOlderThanCopy");
    // Data written just before the export are all copied again at the stop; older data only where
    // they changed.
    QTest::newRow("data written just before") << false;
    QTest::newRow("data older than the copy") << true;
}

void ExportJobTest::archiveHoldsTheDataAtTheStop()
{
    QFETCH(bool, dataOlderThanCopy);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    programDir = base.filePath("考试 程序");
    QVERIFY(QDir().mkpath(path("runlog")));
    QVERIFY(QFile::copy(kLibrary, path("7z.so")));
    writeFile(path("stop.bat"), kStop);
    writeFile(path("restart.bat"), kRestartAndWrite);
    writeFile(path("uploads/a.txt"), "answer A\n");
    writeFile(path("uploads/b.txt"), "answer B\n");
    writeFile(path("uploads/c.txt"), "answer C\n");
    writeFile(path("uploads/考生/d.txt"), "answer D\n");
    writeFile(path("uploads/recordings/r1.mp4"), noise(3 * 1024 * 1024, 3));
    writeFile(path("uploads/old/gone.txt"), "gone");
    writeFile(path("logs/corvid.log"), "GET /\n");
    writeFile(path("exam.db"), noise(64 * 1024, 4));
    if (dataOlderThanCopy)
        QThread::msleep(2100);

    const QString atStop = base.filePath("at-stop.7z");
    ExportJob::Listener listener;
    std::vector<std::pair<unsigned, QString>> results;
    listener.finished = [&results](unsigned errcode, const QString& msg) { results.emplace_back(errcode, msg); };
    // Between the copy and the stop the server changes the data in every way it can.
    listener.copied = [this, &atStop] {
        writeFile(path("uploads/new.txt"), "new");
        writeFile(path("uploads/a.txt"), "answer A, longer now\n");
        writeFile(path("uploads/b.txt"), "B\n");
        QVERIFY(QDir(programDir).rename("uploads/考生/d.txt", "uploads/考生/renamed.txt"));
        QVERIFY(QDir(path("uploads/old")).removeRecursively());
        writeFile(path("uploads/more/deeper/e.txt"), "e");
        // The same size, the old modification time given back.
        struct stat before {};
        QCOMPARE(stat(QFile::encodeName(path("uploads/recordings/r1.mp4")).constData(), &before), 0);
        writeFile(path("uploads/recordings/r1.mp4"), noise(3 * 1024 * 1024, 30));
        const timespec times[2] = {before.st_atim, before.st_mtim};
        QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(path("uploads/recordings/r1.mp4")).constData(), times, 0), 0);
        writeFile(path("exam.db"), noise(64 * 1024, 40));
        writeFile(path("exam.db-wal"), "journal");
        writeFile(path("logs/corvid.log"), "GET /\nGET /proxy/connect\n");
        // What packing in place at the stop would hold: stop.bat changes nothing.
        ArchivePacker packer(programDir);
        QVERIFY2(packer.pack(atStop, kPassword), qPrintable(packer.lastError()));
    };
    QVERIFY(ExportJob({programDir, programDir}, RunLog(path("runlog/runlog.txt")), listener).run());

    QCOMPARE(results, (std::vector<std::pair<unsigned, QString>>{{0, "打包完成"}}));
    QCOMPARE(calls(programDir), (QStringList{"stop", "restart"}));
    QCOMPARE(finishedArchives(programDir).size(), 1);
    const QString archive = path(finishedArchives(programDir).front());
    QCOMPARE(archiveDetails(archive), archiveDetails(atStop));
    const ToolResult test = run7z({"t", "-p" + kPassword, archive});
    QVERIFY2(test.exitCode == 0, qPrintable(test.output));
    QCOMPARE(newLogMessages(path("runlog/runlog.txt"), QByteArray()), QStringList());
    QCOMPARE(exportLeftovers(programDir), QStringList());
}

QTEST_GUILESS_MAIN(ExportJobTest)
#include "tst_exportjob.moc"
