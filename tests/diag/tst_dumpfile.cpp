// The dump file of the crash dump writer: module names (arbitrary bytes in /proc maps) become
// minidump strings, and memory that cannot be read is written as zeros without moving what
// follows. Written into a real temporary file, through a buffer smaller than what is appended.
#include "dumpfile.h"
#include "guardedbuffer.h"

#include <QTemporaryFile>
#include <QTest>

#include <unistd.h>

using crashdump::DumpFile;
using crashdump::ProcessMemory;

namespace {

ProcessMemory processMemory()
{
    return ProcessMemory(static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
}

// The minidump string as the file holds it: byte length, UTF-16 units, terminating zero.
QByteArray minidumpString(const QString& text)
{
    QByteArray bytes;
    const quint32 length = static_cast<quint32>(text.size() * 2);
    bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes.append(2, '\0');
}

// What the file holds, read afresh: the writer moved the descriptor's offset itself.
QByteArray contents(const QTemporaryFile& output)
{
    QFile file(output.fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestDumpFile : public QObject {
    Q_OBJECT

private slots:
    void writesStrings_data();
    void writesStrings();
    void zeroesUnreadableMemory();
};

void TestDumpFile::writesStrings_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QString>("expected");

    const QChar replacement(0xfffd);
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("ASCII") << QByteArray("/usr/lib/libc.so.6") << QStringLiteral("/usr/lib/libc.so.6");
    QTest::newRow("Chinese characters and blanks")
        << QStringLiteral("/opt/考试 室/lib.so").toUtf8() << QStringLiteral("/opt/考试 室/lib.so");
    QTest::newRow("outside the basic plane") << QByteArray("/a\xf0\x9f\x93\x9d") << QStringLiteral("/a\U0001F4DD");
    QTest::newRow("invalid lead byte") << QByteArray("/a\xff" "b") << QStringLiteral("/a") + replacement + "b";
    QTest::newRow("overlong lead byte") << QByteArray("\xc0\xaf") << QString(replacement) + replacement;
    QTest::newRow("sequence cut off at the end") << QByteArray("/a\xe8\x80") << QStringLiteral("/a") + replacement + replacement;
    QTest::newRow("continuation missing") << QByteArray("\xe8" "ab") << QString(replacement) + "ab";
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QString(replacement);
    QTest::newRow("long name through the small buffer") << QByteArray(5000, 'n') << QString(5000, 'n');
}

void TestDumpFile::writesStrings()
{
    QFETCH(QByteArray, utf8);
    QFETCH(QString, expected);
    QTemporaryFile output;
    QVERIFY(output.open());
    char buffer[64];
    const ProcessMemory memory = processMemory();
    DumpFile file(output.handle(), buffer, sizeof buffer, memory);
    file.append("MDMP", 4);

    const uint32_t rva = file.appendString(utf8.constData(), static_cast<size_t>(utf8.size()));

    QVERIFY(file.whole());
    QCOMPARE(rva, 4u);
    QCOMPARE(contents(output).mid(4), minidumpString(expected));
}

// A page that cannot be read is written as a page of zeros; the bytes around it are the memory's.
void TestDumpFile::zeroesUnreadableMemory()
{
    const QByteArray readable(300, 'r');
    const GuardedBuffer memoryBytes(readable);
    const uint64_t pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    QTemporaryFile output;
    QVERIFY(output.open());
    char buffer[4096];
    const ProcessMemory memory = processMemory();
    DumpFile file(output.handle(), buffer, sizeof buffer, memory);

    file.appendMemory(reinterpret_cast<uint64_t>(memoryBytes.data()), static_cast<uint64_t>(readable.size()) + pageSize);
    const crashdump::Location after = file.append("end", 3);

    QVERIFY(file.whole());
    QCOMPARE(after.rva, uint32_t(readable.size() + pageSize));
    QCOMPARE(contents(output), readable + QByteArray(static_cast<int>(pageSize), '\0') + "end");
}

QTEST_APPLESS_MAIN(TestDumpFile)
#include "tst_dumpfile.moc"
