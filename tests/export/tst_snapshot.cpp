// The snapshot copied while the exam server runs and brought up to date once it is stopped: whatever
// changed in between, the copy ends up holding exactly the data as they stand at the stop, and only
// what changed (or may have, within the file system's timestamp granularity) is copied again.

#include "archivetool.h"
#include "examdata.h"
#include "snapshot.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

Q_DECLARE_METATYPE(FileStamp)

namespace {

constexpr std::int64_t kSecond = 1000000000;

// When a change happens: while the copy is made (after the data were listed for it), or between the
// end of the copy and the stop.
enum class When { WhileCopying, BeforeStop };

struct Change {
    const char* name;
    When when;
    std::function<void(const QString& dir)> apply;
    std::size_t copiedAgain;
    std::size_t removed;
};

// As the system renames: a file of the new name is replaced.
void rename(const QString& dir, const QString& from, const QString& to)
{
    QCOMPARE(std::rename(QFile::encodeName(dir + '/' + from).constData(), QFile::encodeName(dir + '/' + to).constData()),
             0);
}

void remove(const QString& dir, const QString& name)
{
    QVERIFY(QFile::remove(dir + '/' + name));
}

// Rewrites a file with other bytes of the same size and gives it its old access and modification
// times back: only its status change time tells.
void rewriteKeepingTimes(const QString& path)
{
    struct stat before {};
    QCOMPARE(stat(QFile::encodeName(path).constData(), &before), 0);
    QByteArray bytes = readFile(path);
    for (char& byte : bytes)
        byte = char(byte ^ 0x20);
    writeFile(path, bytes);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

const std::vector<Change>& changes()
{
    static const std::vector<Change> table{
        {"nothing changed", When::BeforeStop, [](const QString&) {}, 0, 0},
        {"new file", When::BeforeStop, [](const QString& d) { writeFile(d + "/uploads/new.txt", "new"); }, 1, 0},
        {"file grown", When::BeforeStop,
         [](const QString& d) { writeFile(d + "/uploads/a.txt", readFile(d + "/uploads/a.txt") + "more"); }, 1, 0},
        {"file shrunk", When::BeforeStop, [](const QString& d) { writeFile(d + "/uploads/a.txt", "a"); }, 1, 0},
        {"rewritten with the same size and times", When::BeforeStop,
         [](const QString& d) { rewriteKeepingTimes(d + "/uploads/sub/d.txt"); }, 1, 0},
        {"file deleted", When::BeforeStop, [](const QString& d) { remove(d, "uploads/a.txt"); }, 0, 1},
        {"file renamed", When::BeforeStop, [](const QString& d) { rename(d, "uploads/a.txt", "uploads/b.txt"); }, 1, 1},
        {"file renamed over another", When::BeforeStop,
         [](const QString& d) { rename(d, "uploads/a.txt", "uploads/c.txt"); }, 1, 1},
        {"folder renamed", When::BeforeStop, [](const QString& d) { rename(d, "uploads/sub", "uploads/moved"); }, 2, 2},
        {"folder deleted", When::BeforeStop,
         [](const QString& d) { QVERIFY(QDir(d + "/uploads/sub").removeRecursively()); }, 0, 2},
        {"file replaced by a folder", When::BeforeStop,
         [](const QString& d) {
             remove(d, "uploads/c.txt");
             writeFile(d + "/uploads/c.txt/inside.txt", "inside");
         },
         1, 1},
        {"empty folder filled", When::BeforeStop, [](const QString& d) { writeFile(d + "/uploads/empty/x", "x"); }, 1, 0},
        {"database rewritten", When::BeforeStop, [](const QString& d) { rewriteKeepingTimes(d + "/exam.db"); }, 1, 0},
        {"journal appears", When::BeforeStop, [](const QString& d) { writeFile(d + "/exam.db-wal", "wal"); }, 1, 0},
        {"journal deleted", When::BeforeStop, [](const QString& d) { remove(d, "exam.db-journal"); }, 0, 1},
        {"log grown", When::BeforeStop,
         [](const QString& d) { writeFile(d + "/logs/corvid.log", readFile(d + "/logs/corvid.log") + "GET /\n"); }, 1, 0},
        {"deleted while copying", When::WhileCopying, [](const QString& d) { remove(d, "uploads/a.txt"); }, 0, 0},
        {"created while copying", When::WhileCopying, [](const QString& d) { writeFile(d + "/uploads/new.txt", "n"); },
         1, 0},
        {"replaced by a link while copying", When::WhileCopying,
         [](const QString& d) {
             remove(d, "uploads/a.txt");
             QVERIFY(QFile::link("c.txt", d + "/uploads/a.txt"));
         },
         0, 0},
        {"replaced by a FIFO while copying", When::WhileCopying,
         [](const QString& d) {
             remove(d, "uploads/a.txt");
             QCOMPARE(mkfifo(QFile::encodeName(d + "/uploads/a.txt").constData(), 0600), 0);
         },
         0, 0},
        // Copied as it is then, but its times are those of the copy's start: it may change unseen.
        {"rewritten while copying", When::WhileCopying,
         [](const QString& d) { rewriteKeepingTimes(d + "/uploads/a.txt"); }, 1, 0},
    };
    return table;
}

// Every file and folder under root with what the archive keeps of it: a file's bytes, modification
// time and permissions, a folder's permissions. Links and special files are no exam data.
QMap<QString, QString> state(const QString& root)
{
    QMap<QString, QString> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.isSymLink() || (!info.isFile() && !info.isDir()))
            continue;
        const QString permissions = QString::number(int(info.permissions()), 16);
        entries.insert(base.relativeFilePath(info.filePath()),
                       info.isDir() ? "folder " + permissions
                                    : QString::fromLatin1(readFile(info.filePath()).toHex()) + ' '
                                          + QString::number(info.lastModified().toMSecsSinceEpoch()) + ' '
                                          + permissions);
    }
    return entries;
}

ExamData listed(const QString& dir)
{
    ExamData data;
    QString error;
    if (!listExamData(dir, data, error))
        qWarning("cannot list %s: %s", qPrintable(dir), qPrintable(error));
    return data;
}

} // namespace

class SnapshotTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void mustCopyAgain_data();
    void mustCopyAgain();
    void bringsOverWhatChanged_data();
    void bringsOverWhatChanged();
    void failureLeavesNothing();

private:
    QString fixture(const QString& name) const { return base.filePath(QStringLiteral("data/") + name); }

    QTemporaryDir base;
};

// One folder of exam data per change, made long enough before the copies that their times are
// safely older than each copy's start.
void SnapshotTest::initTestCase()
{
    QVERIFY(base.isValid());
    for (const Change& change : changes()) {
        const QString dir = fixture(change.name);
        writeFile(dir + "/uploads/a.txt", "answer A\n");
        writeFile(dir + "/uploads/c.txt", "answer C\n");
        writeFile(dir + "/uploads/sub/d.txt", "answer D\n");
        writeFile(dir + "/uploads/sub/deep/e.bin", noise(70000, 5));
        QVERIFY(QDir().mkpath(dir + "/uploads/empty"));
        writeFile(dir + "/logs/corvid.log", "GET /proxy/connect\n");
        writeFile(dir + "/exam.db", noise(8192, 6));
        writeFile(dir + "/exam.db-journal", "journal");
    }
    QThread::msleep(2100);
}

void SnapshotTest::mustCopyAgain_data()
{
    QTest::addColumn<FileStamp>("copied");
    QTest::addColumn<FileStamp>("now");
    QTest::addColumn<bool>("again");

    const std::int64_t start = 1000 * kSecond;
    const FileStamp old{1, 2, 300, start - 10 * kSecond, start - 10 * kSecond};
    const auto with = [old](const std::function<void(FileStamp&)>& change) {
        FileStamp stamp = old;
        change(stamp);
        return stamp;
    };
    QTest::newRow("unchanged, safely older") << old << old << false;
    QTest::newRow("other size") << old << with([](FileStamp& s) { s.size = 301; }) << true;
    QTest::newRow("other modification time") << old << with([](FileStamp& s) { s.modifiedNs += 1; }) << true;
    QTest::newRow("only the status change time differs") << old << with([](FileStamp& s) { s.changedNs += 1; })
                                                         << true;
    QTest::newRow("another file under the name") << old << with([](FileStamp& s) { s.file = 3; }) << true;
    QTest::newRow("another device") << old << with([](FileStamp& s) { s.device = 9; }) << true;
    const FileStamp recent = with([start](FileStamp& s) { s.modifiedNs = s.changedNs = start - kSecond; });
    QTest::newRow("unchanged, modified a second before the copy") << recent << recent << true;
    const FileStamp changedRecently = with([start](FileStamp& s) { s.changedNs = start - kSecond; });
    QTest::newRow("unchanged, status changed a second before the copy") << changedRecently << changedRecently << true;
    const FileStamp atStart = with([start](FileStamp& s) { s.modifiedNs = s.changedNs = start; });
    QTest::newRow("unchanged, same time as the copy's start") << atStart << atStart << true;
    const FileStamp justOld = with([start](FileStamp& s) { s.modifiedNs = s.changedNs = start - 2 * kSecond - 1; });
    QTest::newRow("unchanged, just over two seconds before") << justOld << justOld << false;
}

void SnapshotTest::mustCopyAgain()
{
    QFETCH(FileStamp, copied);
    QFETCH(FileStamp, now);
    QFETCH(bool, again);
    QCOMPARE(::mustCopyAgain(copied, now, 1000 * kSecond), again);
}

void SnapshotTest::bringsOverWhatChanged_data()
{
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < changes().size(); ++i)
        QTest::newRow(changes()[i].name) << int(i);
}

// The copy, a change, the listing at the stop and bringing the copy up to date: the snapshot holds
// what the data folder holds then, and only what changed was copied again.
void SnapshotTest::bringsOverWhatChanged()
{
    QFETCH(int, index);
    const Change& change = changes()[std::size_t(index)];
    const QString dir = fixture(change.name);
    const QString staging = base.filePath(QString("staging-%1").arg(index));

    const ExamData beforeCopy = listed(dir);
    if (change.when == When::WhileCopying)
        change.apply(dir);
    Snapshot snapshot;
    QString error;
    QVERIFY2(snapshot.copy(dir, beforeCopy, staging, error), qPrintable(error));
    if (change.when == When::BeforeStop)
        change.apply(dir);

    QVERIFY2(snapshot.bringUpToDate(listed(dir), error), qPrintable(error));
    QCOMPARE(state(staging), state(dir));
    QCOMPARE(snapshot.copiedAgain(), change.copiedAgain);
    QCOMPARE(snapshot.removed(), change.removed);

    // A second look at unchanged data copies nothing again.
    QVERIFY2(snapshot.bringUpToDate(listed(dir), error), qPrintable(error));
    QCOMPARE(state(staging), state(dir));
    snapshot.remove();
    QVERIFY(!QFileInfo::exists(staging));
}

// A file listed at the stop that is gone when it is copied: something still changes the data, and
// the snapshot fails whole, naming the file, rather than leave the file out.
void SnapshotTest::failureLeavesNothing()
{
    const QString dir = fixture("nothing changed");
    const QString staging = base.filePath("staging-vanishing");
    Snapshot snapshot;
    QString error;
    QVERIFY2(snapshot.copy(dir, listed(dir), staging, error), qPrintable(error));
    writeFile(dir + "/uploads/vanishing.txt", "here at the listing");
    const ExamData atStop = listed(dir);
    remove(dir, "uploads/vanishing.txt");
    QVERIFY(!snapshot.bringUpToDate(atStop, error));
    QVERIFY2(error.contains("vanishing.txt"), qPrintable(error));
    QVERIFY(!QFileInfo::exists(staging));
}

QTEST_GUILESS_MAIN(SnapshotTest)
#include "tst_snapshot.moc"
