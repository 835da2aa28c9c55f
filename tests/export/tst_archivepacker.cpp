// The packer on a program directory laid out like an exam room's, with 7-Zip's real library.

#include "archivepacker.h"
#include "archivetool.h"
#include "examdata.h"
#include "sevenzipsearch.h"
#include "snapshot.h"

#include <bit7z/bitexception.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace {

// Path of 7-Zip's library, fixed at build time; makeExamRoom copies it into the program directory
// as 7z.so, and it must not appear among the packed entries.
const QString kLibrary = QStringLiteral(SEVEN_ZIP_LIBRARY);
// The tests open every archive with 7z t and 7z x, passing this password through "-p";
// packsExamData also checks that extracting without it fails.
const QString kPassword = QStringLiteral("lumo");
// The archive is written inside the program directory it packs, so packsExamData removes exactly
// this one name from the tree before comparing it with the tree from before packing.
const QString kArchiveName = QStringLiteral("backup.2024-03-05-14-07-09-042");

} // namespace

// QtTest calls init before every test function, so each case starts from its own empty temporary
// directory and sees no files left by another case.
class ArchivePackerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void packsExamData_data();
    void packsExamData();
    void listsWhatIsPacked();
    void refusesLibrary_data();
    void refusesLibrary();
    void reportsFailure_data();
    void reportsFailure();
    void packsNamesThatAreNotUtf8_data();
    void packsNamesThatAreNotUtf8();
    void dropsArchiveThatFailsItsTest_data();
    void dropsArchiveThatFailsItsTest();

private:
    // A program directory whose name has Chinese characters and a blank.
    QString programDir() const { return dir->filePath(QStringLiteral("考试 程序")); }
    // The archive sits beside the data, so the expected entry lists also prove that the packer
    // does not pack its own output.
    QString archivePath() const { return programDir() + QLatin1Char('/') + kArchiveName; }
    // Builds the exam data plus decoys that must be left out: a wrongly cased database, backups, a
    // folder named like a database, links and special files.
    void makeExamRoom(bool withLogs);

    // A pointer, so init can replace the directory per test; replacing it destroys the previous
    // QTemporaryDir, which removes its tree by default.
    std::unique_ptr<QTemporaryDir> dir;
};

void ArchivePackerTest::init()
{
    // Assigning here deletes the previous test's directory before the new one is made.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(QDir().mkpath(programDir()));
}

void ArchivePackerTest::makeExamRoom(bool withLogs)
{
    const QDir program(programDir());
    // QFile::copy fails if the target already exists, which a fresh directory from init rules out.
    QVERIFY(QFile::copy(kLibrary, program.filePath("7z.so")));
    // Everything under uploads is packed, whatever its names, including the 70000-byte file and
    // x.db, which is not a top-level database.
    writeFile(program.filePath("uploads/a.txt"), "answer");
    writeFile(program.filePath("uploads/照片/p1.jpg"), QByteArray(70000, '\xAB'));
    writeFile(program.filePath("uploads/照片/x.db"), "inside uploads");
    // An empty folder must still come out as its own entry and be recreated on extraction.
    QVERIFY(program.mkpath("uploads/empty"));
    if (withLogs) {
        writeFile(program.filePath("logs/2024/server.log"), "started\n");
        QVERIFY(program.mkpath("logs/empty"));
    }
    // Of the top-level files, only a.db, a.db-wal, b.DB and b.DB-journal are expected: the
    // extension may be "db" or "DB", and a -wal or -journal file goes with a packed database.
    writeFile(program.filePath("a.db"), "sqlite a");
    writeFile(program.filePath("a.db-wal"), "committed answers only in the log");
    writeFile(program.filePath("b.DB"), "sqlite b");
    writeFile(program.filePath("b.DB-journal"), "rollback journal");
    // c.Db is not packed because of its mixed case, so its -wal file is left out with it.
    writeFile(program.filePath("c.Db-wal"), "journal of a file that is not packed");
    writeFile(program.filePath("c.Db"), "wrong case");
    // A .bak suffix, a name with nothing before ".db", and a folder named e.db are none of them
    // packed.
    writeFile(program.filePath("d.db.bak"), "backup");
    writeFile(program.filePath(".db"), "no extension");
    writeFile(program.filePath("e.db/inner.txt"), "a folder named like a database");
    // Links and special files are never followed or opened: none of them is exam data.
    writeFile(dir->filePath("elsewhere/target"), "a file outside the exam data");
    // A link named like a database, a link inside uploads, a link to a folder and a dangling link
    // are all left out; listsWhatIsPacked expects each one in leftOut with its absolute target.
    QVERIFY(QFile::link(dir->filePath("elsewhere/target"), program.filePath("f.db")));
    QVERIFY(QFile::link(dir->filePath("elsewhere/target"), program.filePath("uploads/leak.txt")));
    QVERIFY(QFile::link(dir->filePath("elsewhere"), program.filePath("uploads/folder-link")));
    QVERIFY(QFile::link(dir->filePath("nowhere"), program.filePath("uploads/dangling")));
    // A FIFO is never opened: opening one for reading would block until a writer came.
    QCOMPARE(mkfifo(QFile::encodeName(program.filePath("uploads/fifo")).constData(), 0600), 0);
    QVERIFY(makeSocketFile(program.filePath("uploads/照片/socket")));
}

void ArchivePackerTest::packsExamData_data()
{
    QTest::addColumn<bool>("withLogs");
    QTest::addColumn<QStringList>("entries");
    // Kept in sorted order; the withLogs row is sorted after appending, so the logs entries land
    // between b.DB-journal and uploads.
    const QStringList common{"a.db",          "a.db-wal",      "b.DB",         "b.DB-journal",
                             "uploads",       "uploads/a.txt", "uploads/empty", "uploads/照片",
                             "uploads/照片/p1.jpg", "uploads/照片/x.db"};
    QTest::newRow("uploads only") << false << common;
    QStringList withLogs = common + QStringList{"logs", "logs/2024", "logs/2024/server.log", "logs/empty"};
    withLogs.sort();
    QTest::newRow("uploads and logs") << true << withLogs;
}

void ArchivePackerTest::packsExamData()
{
    QFETCH(bool, withLogs);
    QFETCH(QStringList, entries);
    makeExamRoom(withLogs);
    // Taken before packing to show that packing changes no exam file.
    const QMap<QString, QByteArray> before = treeContents(programDir());
    {
        ArchivePacker packer(programDir());
        QVERIFY2(packer.pack(archivePath(), kPassword), qPrintable(packer.lastError()));
        QCOMPARE(packer.lastError(), QString());
    }
    QMap<QString, QByteArray> after = treeContents(programDir());
    // Exactly one new entry is allowed, the archive; a leftover temporary file would make the
    // trees differ.
    QVERIFY(after.remove(kArchiveName) == 1);
    QVERIFY2(after == before, "the exam data changed");

    // The entry list proves the selection, and 7z t then proves the archive is intact with the
    // password.
    QCOMPARE(archiveEntries(archivePath()), entries);
    const ToolResult test = run7z({"t", "-p" + kPassword, archivePath()});
    QVERIFY2(test.exitCode == 0, qPrintable(test.output));

    const QString extracted = dir->filePath("extracted");
    QCOMPARE(run7z({"x", "-p" + kPassword, "-o" + extracted, archivePath()}).exitCode, 0);
    const QMap<QString, QByteArray> unpacked = treeContents(extracted);
    // Each extracted file must equal its original; a file that did not exist before compares
    // against "missing" and fails with its path.
    for (auto it = unpacked.begin(); it != unpacked.end(); ++it)
        QVERIFY2(it.value() == before.value(it.key(), "missing"), qPrintable(it.key()));
    // Checked on its own because an empty folder has no file contents to compare.
    QVERIFY(QFileInfo(extracted + "/uploads/empty").isDir());

    // Extracting without the password must fail, so the contents are encrypted.
    QVERIFY(run7z({"x", "-o" + dir->filePath("nopass"), archivePath()}).exitCode != 0);
}

// What the snapshot copies is what the packer packs, and every left-out entry is named once.
void ArchivePackerTest::listsWhatIsPacked()
{
    makeExamRoom(true);
    ExamData data;
    QString error;
    // listExamData fills entries with what is copied and leftOut with the notes on what is
    // skipped; the entries must equal the archive's entries.
    QVERIFY2(listExamData(programDir(), data, error), qPrintable(error));
    QStringList listed;
    for (const ExamData::Entry& entry : data.entries)
        listed << entry.path;
    listed.sort();
    {
        ArchivePacker packer(programDir());
        QVERIFY2(packer.pack(archivePath(), kPassword), qPrintable(packer.lastError()));
    }
    QCOMPARE(listed, archiveEntries(archivePath()));
    QStringList leftOut = data.leftOut;
    leftOut.sort();
    const QString elsewhere = dir->filePath("elsewhere");
    // Only links and special files are noted; files that simply do not match the selection, such
    // as c.Db or d.db.bak, are left out silently.
    QCOMPARE(leftOut, (QStringList{"导出时跳过特殊文件: uploads/fifo", "导出时跳过特殊文件: uploads/照片/socket",
                                   "导出时跳过符号链接: f.db -> " + elsewhere + "/target",
                                   "导出时跳过符号链接: uploads/dangling -> " + dir->filePath("nowhere"),
                                   "导出时跳过符号链接: uploads/folder-link -> " + elsewhere,
                                   "导出时跳过符号链接: uploads/leak.txt -> " + elsewhere + "/target"}));
}

void ArchivePackerTest::refusesLibrary_data()
{
    // An empty value writes no file, so the path set below names nothing.
    QTest::addColumn<QByteArray>("libraryContents"); // empty: no file
    QTest::newRow("missing library") << QByteArray();
    QTest::newRow("foreign library") << QByteArray("MZ not really a library");
}

void ArchivePackerTest::refusesLibrary()
{
    QFETCH(QByteArray, libraryContents);
    if (!libraryContents.isEmpty())
        writeFile(programDir() + "/7z.so", libraryContents);
    // The system's library would be found first otherwise.
    qputenv(SevenZipSearch::kEnvironmentVariable, (programDir() + "/7z.so").toUtf8());
    // Unsets the variable even when a check fails, so later tests search normally.
    const auto unset = qScopeGuard([] { qunsetenv(SevenZipSearch::kEnvironmentVariable); });
    // The constructor must throw bit7z::BitException, and its message must name the path it tried.
    try {
        ArchivePacker packer(programDir());
        QFAIL("the packer came up without 7-Zip's library");
    } catch (const bit7z::BitException& error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(programDir() + "/7z.so"), error.what());
    }
}

void ArchivePackerTest::reportsFailure_data()
{
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<QString>("archiveName");
    QTest::addColumn<QString>("errorStart");
    QTest::addColumn<QString>("errorEnd");
    // Each row gives the breakage, the target name, and the expected start and end of lastError.
    QTest::newRow("uploads missing") << "remove uploads" << kArchiveName << "压缩失败: 找不到目录: " << " /uploads";
    QTest::newRow("uploads is a file") << "uploads file" << kArchiveName << "压缩失败: 不是目录: " << " /uploads";
    // The archive's folder does not exist, so the archive cannot be created.
    QTest::newRow("archive folder missing") << "" << "no-such-folder/" + kArchiveName << "压缩失败: 无法创建归档文件 "
                                            << " /db";
    // An older file already has the archive's name; it must be kept as it is, not overwritten.
    QTest::newRow("archive exists") << "existing archive" << kArchiveName << "压缩失败: 归档文件已存在: "
                                    << "/" + kArchiveName;
}

void ArchivePackerTest::reportsFailure()
{
    QFETCH(QString, breakage);
    QFETCH(QString, archiveName);
    QFETCH(QString, errorStart);
    QFETCH(QString, errorEnd);
    makeExamRoom(false);
    const QDir program(programDir());
    if (breakage == "remove uploads" || breakage == "uploads file")
        QVERIFY(QDir(program.filePath("uploads")).removeRecursively());
    if (breakage == "uploads file")
        writeFile(program.filePath("uploads"), "not a folder");
    if (breakage == "existing archive")
        writeFile(archivePath(), "an older export");
    const QMap<QString, QByteArray> before = treeContents(programDir());
    // Hidden names are listed too, so a leftover temporary file, even one starting with a dot,
    // would be caught.
    const QStringList namesBefore = program.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    ArchivePacker packer(programDir());
    QVERIFY(!packer.pack(program.filePath(archiveName), kPassword));
    QVERIFY2(packer.lastError().startsWith(errorStart), qPrintable(packer.lastError()));
    QVERIFY2(packer.lastError().endsWith(errorEnd), qPrintable(packer.lastError()));
    // A failed pack leaves the program directory's names and contents exactly as they were,
    // including the older archive's bytes.
    QCOMPARE(program.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), namesBefore);
    QVERIFY(treeContents(programDir()) == before);
}

void ArchivePackerTest::packsNamesThatAreNotUtf8_data()
{
    // Raw bytes, so the names can be invalid UTF-8 that a QString cannot hold.
    QTest::addColumn<QList<QByteArray>>("names"); // files in uploads/, POSIX bytes
    QTest::addColumn<QStringList>("stored");      // their names in the archive, in the same order
    QTest::newRow("differ only in invalid bytes")
        << QList<QByteArray>{"答卷\xFF.txt", "答卷\xFE.txt"} << QStringList{"答卷%FF.txt", "答卷%FE.txt"};
    QTest::newRow("invalid byte beside its escaped look")
        << QList<QByteArray>{"x\xFF", "x%FF"} << QStringList{"x%FF", "x%25FF"};
    // Escaping applies to folder names too, not only to the last part of the path.
    QTest::newRow("folder not utf-8") << QList<QByteArray>{"dir\xC0/a", "dir\xC1/a"}
                                      << QStringList{"dir%C0/a", "dir%C1/a"};
}

// Names the archive cannot hold as they are: each file is packed under its own escaped name, noted
// once, and a plain 7z x extracts every one of them without asking.
void ArchivePackerTest::packsNamesThatAreNotUtf8()
{
    QFETCH(QList<QByteArray>, names);
    QFETCH(QStringList, stored);
    makeExamRoom(false);
    const QByteArray uploads = QFile::encodeName(programDir()) + "/uploads/";
    for (int i = 0; i < names.size(); ++i) {
        // Created through std::filesystem with the raw bytes, bypassing QString, which would
        // replace the invalid bytes.
        const std::filesystem::path path((uploads + names[i]).toStdString());
        std::filesystem::create_directories(path.parent_path());
        // Each file holds its own index, so a later check can tell whether two names collapsed
        // into one.
        std::ofstream(path) << "file " << i;
    }
    ExamData data;
    QString error;
    QVERIFY2(listExamData(programDir(), data, error), qPrintable(error));
    for (const QString& name : stored) {
        // A name counts as escaped when its stored form differs from its decoded one: "x\xFF"
        // decodes to x plus a replacement character, which differs from "x%FF", so its note must
        // appear exactly once.
        const bool escaped = name != QString::fromUtf8(names.at(stored.indexOf(name)));
        QCOMPARE(data.leftOut.count("导出时文件名无法原样保存，在归档中改为: uploads/" + name), escaped ? 1 : 0);
    }
    // Packs from a snapshot copy rather than in place; setDataDir points the packer at the copy
    // while the archive still goes into the program directory.
    Snapshot snapshot;
    QVERIFY2(snapshot.copy(programDir(), data, programDir() + "/backup.staging", error), qPrintable(error));
    QVERIFY2(snapshot.bringUpToDate(data, error), qPrintable(error));
    ArchivePacker packer(programDir());
    packer.setDataDir(snapshot.folder());
    QVERIFY2(packer.pack(archivePath(), kPassword), qPrintable(packer.lastError()));

    const QString extracted = dir->filePath("extracted");
    const ToolResult extract = run7z({"x", "-p" + kPassword, "-o" + extracted, archivePath()});
    QVERIFY2(extract.exitCode == 0, qPrintable(extract.output));
    // Each escaped name extracts to the content of its own file.
    for (int i = 0; i < stored.size(); ++i)
        QCOMPARE(readFile(extracted + "/uploads/" + stored[i]), "file " + QByteArray::number(i));
}

void ArchivePackerTest::dropsArchiveThatFailsItsTest_data()
{
    // An offset of -1 selects a fixed position near the start rather than a distance from the end.
    QTest::addColumn<qint64>("offsetFromEnd"); // where the byte is flipped; 0: the file is cut in half
    QTest::addColumn<QString>("reason");
    QTest::newRow("packed data") << qint64(-1) << QStringLiteral("归档校验失败 ");
    // Eight bytes before the end and a cut file both fail when the archive is opened; only the
    // packed-data row fails its test.
    QTest::newRow("archive header") << qint64(8) << QStringLiteral("无法打开归档 ");
    QTest::newRow("cut short") << qint64(0) << QStringLiteral("无法打开归档 ");
}

// An archive damaged between writing and testing never gets its final name, and nothing of it stays.
void ArchivePackerTest::dropsArchiveThatFailsItsTest()
{
    QFETCH(qint64, offsetFromEnd);
    QFETCH(QString, reason);
    makeExamRoom(false);
    const QMap<QString, QByteArray> before = treeContents(programDir());
    ArchivePacker packer(programDir());
    QString tested;
    // The hook receives the temporary file after it is written and before it is tested, so damage
    // made here stands for damage between writing and testing.
    packer.setBeforeTest([&](const QString& temporary) {
        tested = temporary;
        QFile file(temporary);
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (offsetFromEnd == 0) {
            QVERIFY(file.resize(file.size() / 2));
            return;
        }
        // -1: past the 32-byte signature header, in the first packed block.
        QVERIFY(file.seek(offsetFromEnd < 0 ? 40 : file.size() - offsetFromEnd));
        // peek reads without moving the position, so the write overwrites that same byte.
        const QByteArray byte = file.peek(1);
        // XOR with a nonzero mask always changes the byte.
        QVERIFY(file.write(QByteArray(1, static_cast<char>(byte.at(0) ^ 0x5A))) == 1);
    });
    QVERIFY(!packer.pack(archivePath(), kPassword));
    // The temporary name is the final path plus "." followed by the process id and "-0.tmp".
    QCOMPARE(tested, archivePath() + QString(".%1-0.tmp").arg(QCoreApplication::applicationPid()));
    // lastError starts with the reason and the temporary path, then names the failure, and ends by
    // saying the archive was deleted.
    QVERIFY2(packer.lastError().startsWith(reason + tested + ": "), qPrintable(packer.lastError()));
    QVERIFY2(packer.lastError().endsWith("，已删除该归档"), qPrintable(packer.lastError()));
    // Neither the temporary file nor a final archive remains.
    QVERIFY(treeContents(programDir()) == before);
}

QTEST_GUILESS_MAIN(ArchivePackerTest)
#include "tst_archivepacker.moc"
