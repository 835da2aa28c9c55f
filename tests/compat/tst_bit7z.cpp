// The bit7z layer against 7-Zip's real library, checked with the 7z program.

#include "archivetool.h"

#include <bit7z/bit7z.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <mutex>
#include <vector>

#include <sys/stat.h>

namespace {

// Path of 7-Zip's shared library, fixed at build time through SEVEN_ZIP_LIBRARY; tests that write
// or read archives load it afresh.
const QString kLibrary = QStringLiteral(SEVEN_ZIP_LIBRARY);
// The password of every encrypted archive here; the 7z program gets it as "-p" followed by the
// text.
const QString kPassword = QStringLiteral("lumo");

// The return compiles only where bit7z::tstring is std::string, so paths reach bit7z as UTF-8
// bytes, Chinese names included.
bit7z::tstring native(const QString& path)
{
    return path.toStdString();
}

} // namespace

class Bit7zTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void writesEncryptedArchiveOfTreeAndFile();
    void keepsTimesAndPermissions();
    void refusesLibrary_data();
    void refusesLibrary();
    void refusesMissingInput_data();
    void refusesMissingInput();
    void leavesNoFileWhenWritingFails();
    void neverReplacesExistingArchive();
    void reportsProgress_data();
    void reportsProgress();
    void skipsLinksAndSpecialFiles();
    void refusesTwoEntriesWithOneName();
    void testsArchive_data();
    void testsArchive();
    void refusesToOpen_data();
    void refusesToOpen();

private:
    // data/  (the packed tree)     single.db  (the single file)     out/  (archives)
    void makeFixture();
    // Archives go under out/, which init creates, so checks of out/ see only what the writer left.
    QString archiveOf(const QString& name) const { return dir->filePath(QStringLiteral("out/") + name); }
    // data/ packed with the password into archive.
    void packData(const bit7z::Bit7zLibrary& library, const QString& archive) const;

    // Replaced in init before each test function and each data row, so every run starts in an
    // empty directory and the previous one is removed with its contents.
    std::unique_ptr<QTemporaryDir> dir;
};

void Bit7zTest::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("out")));
}

// Packs data/ alone; with the fixture that is nine entries, data itself and the eight files and
// folders below it.
void Bit7zTest::packData(const bit7z::Bit7zLibrary& library, const QString& archive) const
{
    bit7z::BitArchiveWriter writer(library, bit7z::BitFormat::SevenZip);
    writer.addDirectory(native(dir->filePath("data")));
    writer.setPassword(native(kPassword));
    writer.compressTo(native(archive));
}

void Bit7zTest::makeFixture()
{
    const QDir root(dir->path());
    writeFile(root.filePath("data/a.txt"), "hello\n");
    // These sizes are summed in reportsProgress: 6 bytes for a.txt, 3 MiB plus 17 for photo.jpg,
    // none for the empty file, plus the UTF-8 answer text.
    writeFile(root.filePath("data/sub/deeper/photo.jpg"), noise(3 * 1024 * 1024 + 17, 7));
    writeFile(root.filePath("data/sub/空文件.txt"), QByteArray());
    writeFile(root.filePath("data/考生 答卷.txt"), QStringLiteral("答案\r\n").toUtf8());
    // A folder holding only an empty folder, to check that folders without files still become
    // entries.
    QVERIFY(root.mkpath("data/empty/nested-empty"));
    // single.db lies outside data/, so it is in an archive only when a test adds it as a file.
    writeFile(root.filePath("single.db"), noise(100000, 3) + QByteArray(50000, 'x'));
}

void Bit7zTest::writesEncryptedArchiveOfTreeAndFile()
{
    makeFixture();
    const QString archive = archiveOf("archive.7z");
    {
        // The block ends before the checks, so writer and library are gone when the 7z program
        // reads the archive.
        bit7z::Bit7zLibrary library(native(kLibrary));
        bit7z::BitArchiveWriter writer(library, bit7z::BitFormat::SevenZip);
        writer.addDirectory(native(dir->filePath("data")));
        writer.addFile(native(dir->filePath("single.db")));
        writer.setPassword(native(kPassword));
        writer.compressTo(native(archive));
    }
    // Only the archive is in out/ after writing.
    QCOMPARE(QDir(dir->filePath("out")).entryList(QDir::Files), QStringList{"archive.7z"});

    // The entry list is readable without the password; empty folders are entries of their own.
    const QStringList expected{"data",
                               "data/a.txt",
                               "data/empty",
                               "data/empty/nested-empty",
                               "data/sub",
                               "data/sub/deeper",
                               "data/sub/deeper/photo.jpg",
                               "data/sub/空文件.txt",
                               "data/考生 答卷.txt",
                               "single.db"};
    QCOMPARE(archiveEntries(archive), expected);

    const ToolResult listing = run7z({"l", "-slt", archive});
    // "7zAES" and "Encrypted = +" in the technical listing show the contents are encrypted, though
    // the listing itself needed no password.
    QVERIFY2(listing.output.contains("7zAES"), qPrintable(listing.output));
    QVERIFY2(listing.output.contains("Encrypted = +"), qPrintable(listing.output));

    const ToolResult test = run7z({"t", "-p" + kPassword, archive});
    QVERIFY2(test.exitCode == 0, qPrintable(test.output));

    const QString extracted = dir->filePath("extracted");
    const ToolResult extract = run7z({"x", "-p" + kPassword, "-o" + extracted, archive});
    QVERIFY2(extract.exitCode == 0, qPrintable(extract.output));
    QMap<QString, QByteArray> original = treeContents(dir->filePath("data"));
    QMap<QString, QByteArray> unpacked = treeContents(extracted + "/data");
    // Keys first, so a missing or extra file shows by name before whole contents are compared.
    QCOMPARE(unpacked.keys(), original.keys());
    QVERIFY(unpacked == original);
    QVERIFY(QFileInfo(extracted + "/data/empty/nested-empty").isDir());
    // single.db was added from the top of the temporary dir, so it unpacks at the top of
    // extracted.
    QCOMPARE(treeContents(extracted).value("single.db"), treeContents(dir->path()).value("single.db"));

    const ToolResult withoutPassword = run7z({"x", "-o" + dir->filePath("nopass"), archive});
    // Extraction must fail both with no password and with a wrong one.
    QVERIFY(withoutPassword.exitCode != 0);
    const ToolResult wrongPassword = run7z({"x", "-pwrong", "-o" + dir->filePath("wrong"), archive});
    QVERIFY(wrongPassword.exitCode != 0);
}

void Bit7zTest::keepsTimesAndPermissions()
{
    const QString script = dir->filePath("data/run.sh");
    writeFile(script, "#!/bin/sh\n");
    // Owner read, write and execute, group read and execute; after extraction the owner must still
    // execute and the group still lack write.
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                              | QFile::ExeGroup));
    // A UTC time to the second, compared exactly after extraction.
    const QDateTime stamp(QDate(2020, 2, 29), QTime(8, 30, 15), Qt::UTC);
    {
        QFile file(script);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The file is opened only to set its modification time; the block closes it before
        // packing.
        QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    const QString archive = archiveOf("times.7z");
    packData(bit7z::Bit7zLibrary(native(kLibrary)), archive);
    const QString extracted = dir->filePath("extracted");
    QCOMPARE(run7z({"x", "-p" + kPassword, "-o" + extracted, archive}).exitCode, 0);
    const QFileInfo restored(extracted + "/data/run.sh");
    QCOMPARE(restored.lastModified().toUTC(), stamp);
    QVERIFY(restored.permissions() & QFile::ExeOwner);
    QVERIFY(!(restored.permissions() & QFile::WriteGroup));
}

void Bit7zTest::refusesLibrary_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing file") << "7z.so" << QByteArray() << "无法加载 7-Zip 库";
    QTest::newRow("text file") << "7z.so" << QByteArray("not a library\n") << "无法加载 7-Zip 库";
    QTest::newRow("other shared library") << "libz.so" << QByteArray("copy") << "不是 7-Zip 库";
}

void Bit7zTest::refusesLibrary()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, contents);
    QFETCH(QString, expected);
    const QString path = dir->filePath(fileName);
    // "copy" means: copy the system's zlib, a real shared library that is not 7-Zip's; an empty
    // column writes nothing, so the path is missing.
    if (contents == "copy") {
        const QString zlib = QStringLiteral("/lib/x86_64-linux-gnu/libz.so.1");
        if (!QFile::exists(zlib))
            QSKIP("no libz.so.1 to stand in for a foreign library");
        QVERIFY(QFile::copy(zlib, path));
    } else if (!contents.isEmpty()) {
        writeFile(path, contents);
    }
    try {
        // Loading must throw; the message must start with the row's text and name the path it
        // tried.
        bit7z::Bit7zLibrary library(native(path));
        QFAIL("a library that is not 7-Zip's was accepted");
    } catch (const bit7z::BitException& error) {
        const QString text = QString::fromUtf8(error.what());
        QVERIFY2(text.startsWith(expected), qPrintable(text));
        QVERIFY2(text.contains(path), qPrintable(text));
    }
}

void Bit7zTest::refusesMissingInput_data()
{
    QTest::addColumn<bool>("directory");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // The message must be the row's prefix directly followed by the full path.
    QTest::newRow("missing directory") << true << "nowhere" << "找不到目录: ";
    QTest::newRow("file given as directory") << true << "single.db" << "不是目录: ";
    QTest::newRow("missing file") << false << "nothing.db" << "无法读取文件信息 ";
    QTest::newRow("directory given as file") << false << "data" << "不是文件: ";
}

void Bit7zTest::refusesMissingInput()
{
    QFETCH(bool, directory);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    makeFixture();
    bit7z::Bit7zLibrary library(native(kLibrary));
    bit7z::BitArchiveWriter writer(library, bit7z::BitFormat::SevenZip);
    const QString fullPath = dir->filePath(path);
    try {
        if (directory)
            writer.addDirectory(native(fullPath));
        else
            writer.addFile(native(fullPath));
        QFAIL("a wrong input was accepted");
    } catch (const bit7z::BitException& error) {
        const QString text = QString::fromUtf8(error.what());
        QVERIFY2(text.startsWith(expected + fullPath), qPrintable(text));
    }
}

void Bit7zTest::leavesNoFileWhenWritingFails()
{
    makeFixture();
    bit7z::Bit7zLibrary library(native(kLibrary));
    bit7z::BitArchiveWriter writer(library, bit7z::BitFormat::SevenZip);
    writer.addDirectory(native(dir->filePath("data")));
    writer.addFile(native(dir->filePath("single.db")));
    writer.setPassword(native(kPassword));
    // The file vanishes between indexing and writing, as if removed by another program.
    QVERIFY(QFile::remove(dir->filePath("single.db")));
    try {
        writer.compressTo(native(archiveOf("broken.7z")));
        QFAIL("writing succeeded without one of its inputs");
    } catch (const bit7z::BitException& error) {
        const QString text = QString::fromUtf8(error.what());
        QVERIFY2(text.contains(dir->filePath("single.db")), qPrintable(text));
    }
    // Hidden files are listed too, so no half-written archive or temporary file may remain.
    QCOMPARE(QDir(dir->filePath("out")).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void Bit7zTest::neverReplacesExistingArchive()
{
    makeFixture();
    const QString archive = archiveOf("existing.7z");
    writeFile(archive, "keep me");
    bit7z::Bit7zLibrary library(native(kLibrary));
    bit7z::BitArchiveWriter writer(library, bit7z::BitFormat::SevenZip);
    writer.addDirectory(native(dir->filePath("data")));
    // An archive already at the target makes compressTo throw, and it stays byte for byte as it
    // was.
    QVERIFY_EXCEPTION_THROWN(writer.compressTo(native(archive)), bit7z::BitException);
    QFile file(archive);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me"));
    QCOMPARE(QDir(dir->filePath("out")).entryList(QDir::Files | QDir::Hidden), QStringList{"existing.7z"});
}

void Bit7zTest::reportsProgress_data()
{
    QTest::addColumn<bool>("stopHalfway");
    QTest::newRow("to the end") << false;
    QTest::newRow("stopped by the callback") << true;
}

// 7-Zip's SetTotal and SetCompleted reach the caller; a callback that says stop ends the writing
// with no archive left.
void Bit7zTest::reportsProgress()
{
    QFETCH(bool, stopHalfway);
    makeFixture();
    bit7z::Bit7zLibrary library(native(kLibrary));
    bit7z::BitArchiveWriter writer(library, bit7z::BitFormat::SevenZip);
    writer.addDirectory(native(dir->filePath("data")));
    std::uint64_t total = 0;
    std::vector<std::uint64_t> reports;
    std::mutex mutex;
    writer.setTotalCallback([&](std::uint64_t bytes) { total = bytes; });
    writer.setProgressCallback([&](std::uint64_t done) {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(done);
        // Returning false asks the writer to stop; with stopHalfway that is the first report of at
        // least half the total, e.g. a total of 3145759 stops once done reaches 1572880.
        return !(stopHalfway && done * 2 >= total && total > 0);
    });
    const QString archive = archiveOf("progress.7z");
    if (stopHalfway) {
        QVERIFY_EXCEPTION_THROWN(writer.compressTo(native(archive)), bit7z::BitException);
        QCOMPARE(QDir(dir->filePath("out")).entryList(QDir::Files | QDir::Hidden), QStringList());
        return;
    }
    writer.compressTo(native(archive));
    // 6 + 3145745 + 0 + 8 (two three-byte characters and CR LF) = 3145759; single.db is not added
    // here, so it does not count.
    const std::uint64_t inputBytes = 6 + 3 * 1024 * 1024 + 17 + QStringLiteral("答案\r\n").toUtf8().size();
    QCOMPARE(total, inputBytes);
    // At least two reports, never decreasing, the last equal to the total.
    QVERIFY(reports.size() >= 2);
    QVERIFY(std::is_sorted(reports.begin(), reports.end()));
    QCOMPARE(reports.back(), total);
}

void Bit7zTest::skipsLinksAndSpecialFiles()
{
    makeFixture();
    writeFile(dir->filePath("outside.txt"), "not to be packed");
    QVERIFY(QFile::link(dir->filePath("outside.txt"), dir->filePath("data/link.txt")));
    // "up" points back at the temporary dir, which holds data/ itself, so following it would pack
    // the tree inside itself.
    QVERIFY(QFile::link(dir->path(), dir->filePath("data/sub/up")));
    // A named pipe with owner read and write; 0 means it was made.
    QCOMPARE(mkfifo(QFile::encodeName(dir->filePath("data/fifo")).constData(), 0600), 0);
    const QString archive = archiveOf("links.7z");
    {
        bit7z::Bit7zLibrary library(native(kLibrary));
        bit7z::BitArchiveWriter writer(library, bit7z::BitFormat::SevenZip);
        writer.addDirectory(native(dir->filePath("data")));
        writer.compressTo(native(archive));
    }
    const QStringList entries = archiveEntries(archive);
    QVERIFY2(!entries.contains("data/link.txt") && !entries.contains("data/sub/up") && !entries.contains("data/fifo"),
             qPrintable(entries.join(' ')));
    QVERIFY(entries.contains("data/sub/deeper/photo.jpg"));
}

// A name that is not UTF-8 keeps its bad byte as "%XX"; a file really named so would be a second
// entry with that name, which the layer refuses instead of writing.
void Bit7zTest::refusesTwoEntriesWithOneName()
{
    // The directory in the file system's byte encoding, so raw byte names can be appended.
    const QByteArray data = QFile::encodeName(dir->filePath("data"));
    QVERIFY(QDir().mkpath(dir->filePath("data")));
    // fopen takes the bytes as they are, so the 0xFF byte reaches the file system though it is not
    // UTF-8; the second name is the first's escaped form.
    for (const QByteArray& name : {QByteArray("/x\xFF"), QByteArray("/x%FF")}) {
        FILE* file = std::fopen((data + name).constData(), "w");
        QVERIFY(file);
        std::fclose(file);
    }
    bit7z::Bit7zLibrary library(native(kLibrary));
    bit7z::BitArchiveWriter writer(library, bit7z::BitFormat::SevenZip);
    writer.addDirectory(native(dir->filePath("data")));
    try {
        writer.compressTo(native(archiveOf("twice.7z")));
        QFAIL("an archive with two entries of one name was written");
    } catch (const bit7z::BitException& error) {
        // The whole message is compared, and out/ must stay empty.
        QCOMPARE(QString::fromUtf8(error.what()), QString("归档中将有两个同名条目: data/x%FF"));
    }
    QCOMPARE(QDir(dir->filePath("out")).entryList(QDir::Files), QStringList());
}

void Bit7zTest::testsArchive_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<qint64>("flipOffset"); // -1: the archive as written
    QTest::addColumn<QString>("failure");   // empty: the test passes
    QTest::newRow("intact") << kPassword << qint64(-1) << QString();
    QTest::newRow("wrong password") << QStringLiteral("wrong") << qint64(-1) << QStringLiteral("data/a.txt");
    QTest::newRow("no password") << QString() << qint64(-1) << QStringLiteral("data/a.txt");
    // Past the 32-byte signature header: the first packed block holds the smallest files.
    QTest::newRow("byte flipped in packed data") << kPassword << qint64(40) << QStringLiteral("归档校验失败");
}

// 7-Zip decodes every entry and checks its CRC; the first entry that fails is named.
void Bit7zTest::testsArchive()
{
    QFETCH(QString, password);
    QFETCH(qint64, flipOffset);
    QFETCH(QString, failure);
    makeFixture();
    const QString archive = archiveOf("tested.7z");
    bit7z::Bit7zLibrary library(native(kLibrary));
    packData(library, archive);
    if (flipOffset >= 0) {
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(flipOffset));
        char byte = 0;
        QVERIFY(file.getChar(&byte));
        QVERIFY(file.seek(flipOffset));
        // XOR with 0x5A changes four bits, so the byte written always differs from the one read.
        QVERIFY(file.putChar(static_cast<char>(byte ^ 0x5A)));
    }
    // Opening must succeed for every row, even with a wrong or empty password or a flipped byte,
    // and see nine entries; only test() fails.
    const bit7z::BitArchiveReader reader(library, native(archive), bit7z::BitFormat::SevenZip, native(password));
    QCOMPARE(reader.itemsCount(), 9u);
    try {
        reader.test();
        // A pass is accepted only for the row that expects no failure.
        QVERIFY2(failure.isEmpty(), "a broken archive passed its test");
    } catch (const bit7z::BitException& error) {
        QVERIFY2(!failure.isEmpty(), error.what());
        const QString message = QString::fromUtf8(error.what());
        // The message starts with the fixed prefix, the archive path and ": "; for the flipped
        // byte the row's text is that prefix again, so contains adds nothing.
        QVERIFY2(message.startsWith("归档校验失败 " + archive + ": "), error.what());
        QVERIFY2(message.contains(failure), error.what());
    }
}

void Bit7zTest::refusesToOpen_data()
{
    QTest::addColumn<QByteArray>("contents"); // empty: no file
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QByteArray() << QStringLiteral("无法打开归档文件 ");
    QTest::newRow("not an archive") << QByteArray("plain text, no signature") << QStringLiteral("无法打开归档 ");
    // A signature with nothing after it is refused with the same text as a file without one.
    QTest::newRow("signature only") << QByteArray("7z\xBC\xAF\x27\x1C\x00\x04", 8) << QStringLiteral("无法打开归档 ");
}

void Bit7zTest::refusesToOpen()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, reason);
    const QString archive = archiveOf("broken.7z");
    // An empty row leaves no file, so opening meets a missing path.
    if (!contents.isEmpty())
        writeFile(archive, contents);
    bit7z::Bit7zLibrary library(native(kLibrary));
    try {
        bit7z::BitArchiveReader reader(library, native(archive), bit7z::BitFormat::SevenZip, native(kPassword));
        QFAIL("a file that is no archive was opened");
    } catch (const bit7z::BitException& error) {
        // The message begins with the row's reason directly followed by the archive path.
        QVERIFY2(QString::fromUtf8(error.what()).startsWith(reason + archive), error.what());
    }
}

QTEST_GUILESS_MAIN(Bit7zTest)
#include "tst_bit7z.moc"
