// The /proc maps parser of the crash dump writer, on small texts laid out as the kernel writes them
// and on the odd ones it never writes. Every text ends right before an unreadable page, so a parser
// that reads past its line faults here.
#include "guardedbuffer.h"
#include "procmaps.h"

#include <QTest>

#include <vector>

using crashdump::Mapping;

namespace {

// A file mapping as the kernel writes it, with blanks padding the gap between the inode and the
// path.
constexpr const char* catLine =
    "55d0c0a00000-55d0c0a21000 r--p 00000000 08:01 1234567                    /usr/bin/cat\n";
// An anonymous mapping: inode 0, one blank after it and no path.
constexpr const char* heapLine = "7f0000000000-7f0000001000 rw-p 00000000 00:00 0 \n";

// The parser's path is a pointer and length into the input text, with no terminating zero.
QString pathOf(const Mapping& mapping)
{
    return QString::fromUtf8(mapping.path, static_cast<int>(mapping.pathLength));
}

} // namespace

class TestProcMaps : public QObject {
    Q_OBJECT

private slots:
    void parsesLines_data();
    void parsesLines();
    void keepsTheLastCompleteLine();
    void stopsAtCapacity();
    void fullMemory_data();
    void fullMemory();
};

void TestProcMaps::parsesLines_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("count");
    // Of the first mapping, when there is one:
    QTest::addColumn<quint64>("start");
    QTest::addColumn<quint64>("end");
    // Only the read and write flags are compared; execute and the private/shared flag are not.
    QTest::addColumn<QString>("permissions"); // "rw", "r-", "--"
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<quint64>("inode");
    QTest::addColumn<QString>("path");

    // A path of 4012 characters, which must come back whole.
    const QString longPath = QStringLiteral("/opt/") + QString(4000, QLatin1Char('d')) + QStringLiteral("/lib.so");

    // The inode field is decimal, while the addresses and the offset are hexadecimal; the device
    // field is not checked.
    QTest::newRow("file") << QByteArray(catLine) << 1 << Q_UINT64_C(0x55d0c0a00000)
                          << Q_UINT64_C(0x55d0c0a21000) << "r-" << Q_UINT64_C(0) << Q_UINT64_C(1234567)
                          << "/usr/bin/cat";
    QTest::newRow("anonymous") << QByteArray(heapLine) << 1 << Q_UINT64_C(0x7f0000000000)
                               << Q_UINT64_C(0x7f0000001000) << "rw" << Q_UINT64_C(0) << Q_UINT64_C(0) << "";
    QTest::newRow("anonymous, no blank after the inode")
        << QByteArray("1000-2000 rw-p 00000000 00:00 0\n") << 1 << Q_UINT64_C(0x1000)
        << Q_UINT64_C(0x2000) << "rw" << Q_UINT64_C(0) << Q_UINT64_C(0) << "";
    // "00a3c000" is read as hexadecimal 0xa3c000; "42" as decimal 42.
    QTest::newRow("offset in the file")
        << QByteArray("7f12a4c00000-7f12a4d95000 r-xp 00a3c000 fd:00 42   /usr/lib/libc.so.6\n") << 1
        << Q_UINT64_C(0x7f12a4c00000) << Q_UINT64_C(0x7f12a4d95000) << "r-" << Q_UINT64_C(0xa3c000)
        << Q_UINT64_C(42) << "/usr/lib/libc.so.6";
    // " (deleted)" stays part of the path.
    QTest::newRow("deleted file")
        << QByteArray("1000-3000 r--p 00000000 08:01 99   /tmp/libgone.so (deleted)\n") << 1
        << Q_UINT64_C(0x1000) << Q_UINT64_C(0x3000) << "r-" << Q_UINT64_C(0) << Q_UINT64_C(99)
        << "/tmp/libgone.so (deleted)";
    // Blanks inside the path are kept; only the blanks between the inode and the path are dropped.
    QTest::newRow("blanks and Chinese characters in the path")
        << QStringLiteral("1000-2000 r--p 00000000 08:01 7   /opt/exam room/考试 数据/lib.so\n").toUtf8() << 1
        << Q_UINT64_C(0x1000) << Q_UINT64_C(0x2000) << "r-" << Q_UINT64_C(0) << Q_UINT64_C(7)
        << QStringLiteral("/opt/exam room/考试 数据/lib.so");
    QTest::newRow("long path") << (QByteArray("1000-2000 r--p 00000000 08:01 7   ") + longPath.toUtf8() + "\n")
                               << 1 << Q_UINT64_C(0x1000) << Q_UINT64_C(0x2000) << "r-" << Q_UINT64_C(0)
                               << Q_UINT64_C(7) << longPath;
    QTest::newRow("stack") << QByteArray("7ffd0000-7ffd2000 rw-p 00000000 00:00 0   [stack]\n") << 1
                           << Q_UINT64_C(0x7ffd0000) << Q_UINT64_C(0x7ffd2000) << "rw" << Q_UINT64_C(0)
                           << Q_UINT64_C(0) << "[stack]";
    QTest::newRow("no access") << QByteArray("1000-2000 ---p 00000000 00:00 0\n") << 1 << Q_UINT64_C(0x1000)
                               << Q_UINT64_C(0x2000) << "--" << Q_UINT64_C(0) << Q_UINT64_C(0) << "";
    QTest::newRow("empty line before a mapping")
        << (QByteArray("\n") + heapLine) << 1 << Q_UINT64_C(0x7f0000000000) << Q_UINT64_C(0x7f0000001000)
        << "rw" << Q_UINT64_C(0) << Q_UINT64_C(0) << "";
    // A line cut off after its permissions is still a mapping, with offset, inode and path left
    // empty.
    QTest::newRow("cut after the permissions") << QByteArray("1000-2000 rw-p\n") << 1 << Q_UINT64_C(0x1000)
                                               << Q_UINT64_C(0x2000) << "rw" << Q_UINT64_C(0)
                                               << Q_UINT64_C(0) << "";

    // Not mappings: skipped, and nothing outside the line is read.
    const auto none = [](const char* name, const QByteArray& text) {
        // Rows with no mapping: parsesLines returns before the fields are checked, so their values
        // are placeholders.
        QTest::newRow(name) << text << 0 << Q_UINT64_C(0) << Q_UINT64_C(0) << "" << Q_UINT64_C(0)
                            << Q_UINT64_C(0) << "";
    };
    none("empty line", "\n");
    none("blank line", "   \n");
    none("cut after the start", "7f00-\n");
    none("start only", "7f00\n");
    none("no end", "1000- r--p 00000000 00:00 0\n");
    none("no dash", "1000 2000 r--p 00000000 00:00 0\n");
    none("cut after the end", "1000-2000\n");
    none("permissions cut short", "1000-2000 r\n");
    // The start must lie below the end; equal values are refused too, as the next row shows.
    none("start not below end", "2000-1000 r--p 00000000 00:00 0\n");
    none("empty range", "2000-2000 r--p 00000000 00:00 0\n");
    none("words", "hello world\n");
    // Without its newline the line does not count as complete, so it is not parsed at all.
    none("no newline at all", QByteArray(catLine).chopped(1));
}

void TestProcMaps::parsesLines()
{
    QFETCH(QByteArray, text);
    QFETCH(int, count);
    // Capacity four, more than any row yields, so the count reflects what the parser accepts, not
    // the capacity.
    const GuardedBuffer buffer(text);
    std::vector<Mapping> mappings(4);

    const crashdump::MapsParse parsed =
        crashdump::parseMaps(buffer.data(), buffer.length(), mappings.data(), mappings.size());

    QCOMPARE(static_cast<int>(parsed.mappingCount), count);
    if (count == 0)
        return;
    const Mapping& mapping = mappings[0];
    // The path must point into the input text, also when it is empty, so the parser neither copies
    // it nor points outside the buffer.
    QVERIFY(mapping.path >= buffer.data() && mapping.path + mapping.pathLength <= buffer.end());
    QTEST(quint64(mapping.start), "start");
    QTEST(quint64(mapping.end), "end");
    QTEST(QString(mapping.readable ? 'r' : '-') + (mapping.writable ? 'w' : '-'), "permissions");
    QTEST(quint64(mapping.offset), "offset");
    QTEST(quint64(mapping.inode), "inode");
    QTEST(pathOf(mapping), "path");
}

// A last line without its newline may have been cut off by the reader's buffer: it is neither
// parsed nor counted in the text that goes into the dump.
void TestProcMaps::keepsTheLastCompleteLine()
{
    const QByteArray complete = QByteArray(catLine) + heapLine;
    // The partial third line ends right before the guard page, so even a parser that looked at it
    // could not read past it.
    const GuardedBuffer buffer(complete + "7f0000002000-7f00000");
    std::vector<Mapping> mappings(4);

    const crashdump::MapsParse parsed =
        crashdump::parseMaps(buffer.data(), buffer.length(), mappings.data(), mappings.size());

    QCOMPARE(parsed.mappingCount, size_t(2));
    // completeLength ends at the heap line's newline and excludes the 20-byte fragment.
    QCOMPARE(parsed.completeLength, size_t(complete.size()));
    QCOMPARE(pathOf(mappings[0]), QStringLiteral("/usr/bin/cat"));
    QCOMPARE(mappings[1].start, Q_UINT64_C(0x7f0000000000));
}

void TestProcMaps::stopsAtCapacity()
{
    // Five complete lines with room for three.
    const GuardedBuffer buffer(QByteArray(catLine).repeated(5));
    std::vector<Mapping> mappings(3);

    const crashdump::MapsParse parsed =
        crashdump::parseMaps(buffer.data(), buffer.length(), mappings.data(), mappings.size());

    QCOMPARE(parsed.mappingCount, size_t(3));
    // When capacity runs out, completeLength stops at the end of the third line instead of
    // covering all five, so it matches the mappings that were returned.
    QCOMPARE(parsed.completeLength, size_t(3 * qstrlen(catLine)));
}

void TestProcMaps::fullMemory_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("included");

    // The lines have no newline; parseMapping is given the line's end pointer explicitly.
    QTest::newRow("heap") << QByteArray("1000-2000 rw-p 00000000 00:00 0   [heap]") << true;
    QTest::newRow("writable file data") << QByteArray("1000-2000 rw-p 0001a000 08:01 7   /usr/lib/libc.so.6") << true;
    // Shared writable memory is included just as private memory is.
    QTest::newRow("shared memory") << QByteArray("1000-2000 rw-s 00000000 00:1a 7   /dev/shm/qt") << true;
    QTest::newRow("/dev/zero") << QByteArray("1000-2000 rw-p 00000000 00:05 7   /dev/zero (deleted)") << true;
    QTest::newRow("read-only") << QByteArray("1000-2000 r--p 00000000 08:01 7   /usr/bin/cat") << false;
    QTest::newRow("write-only") << QByteArray("1000-2000 -w-p 00000000 00:00 0") << false;
    // A device mapping is excluded even though it is readable and writable, unlike /dev/shm and
    // /dev/zero above.
    QTest::newRow("device") << QByteArray("1000-2000 rw-s 00000000 00:05 7   /dev/dri/card0") << false;
    QTest::newRow("vvar") << QByteArray("1000-2000 rw-p 00000000 00:00 0   [vvar]") << false;
    // Its start equals the address passed to belongsToFullMemory below, and it is the only row
    // whose range holds that address.
    QTest::newRow("the handler's own storage") << QByteArray("5000-9000 rw-p 00000000 00:00 0") << false;
}

void TestProcMaps::fullMemory()
{
    QFETCH(QByteArray, line);
    const GuardedBuffer buffer(line);
    Mapping mapping;
    QVERIFY(crashdump::parseMapping(buffer.data(), buffer.end(), mapping));

    // 0x5000 is the address the check is given; among these rows, only the mapping from 0x5000 to
    // 0x9000 contains it.
    QTEST(crashdump::belongsToFullMemory(mapping, 0x5000), "included");
}

QTEST_APPLESS_MAIN(TestProcMaps)
#include "tst_procmaps.moc"
