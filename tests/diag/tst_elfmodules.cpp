// The ELF module reader of the crash dump writer, on small ELF images in the test's own memory:
// whole, truncated right before an unreadable page, or damaged; and on the running program.
#include "elfmodules.h"
#include "guardedbuffer.h"

#include <QFile>
#include <QTest>

#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <cstring>
#include <vector>

using crashdump::Mapping;
using crashdump::ModuleInfo;

namespace {

// Twenty bytes that the image's note carries as its description; the reader must return exactly
// these bytes when the note is whole.
const QByteArray buildId = QByteArray::fromHex("00112233445566778899aabbccddeeff01234567");

// Copies the raw bytes of a header into the image at a byte offset, with no bounds check, so the
// caller must leave room for sizeof(T) bytes there; memcpy makes the offset's alignment
// irrelevant.
template <typename T>
void put(QByteArray& image, size_t at, const T& value)
{
    std::memcpy(image.data() + at, &value, sizeof value);
}

// A 64-bit ELF image: header, a loadable segment over the whole image and, with a note, a note
// segment holding the GNU build id.
QByteArray elfImage(bool withNote = true, uint32_t descriptionSize = buildId.size())
{
    // Layout: the header at 0, two program headers right after it, then the note. With the 64-byte
    // header and 56-byte program headers, the note starts at 176; it is 12 + 4 + 20 = 36 bytes, so
    // the image is 212 bytes.
    const size_t phoff = sizeof(Elf64_Ehdr);
    const size_t noteAt = phoff + 2 * sizeof(Elf64_Phdr);
    const size_t noteSize = sizeof(Elf64_Nhdr) + 4 + static_cast<size_t>(buildId.size());
    QByteArray image(static_cast<int>(noteAt + noteSize), '\0');

    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = EM_X86_64;
    header.e_phoff = phoff;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_phentsize = sizeof(Elf64_Phdr);
    // Without the note, room for it is still allocated and filled; only the header's count of one
    // program header keeps the reader from seeing it.
    header.e_phnum = withNote ? 2 : 1;
    put(image, 0, header);

    Elf64_Phdr load{};
    load.p_type = PT_LOAD;
    // The segment starts at offset 0 and address 0, so an address in the image equals its file
    // offset measured from the image's base.
    load.p_filesz = load.p_memsz = static_cast<uint64_t>(image.size());
    put(image, phoff, load);
    Elf64_Phdr note{};
    note.p_type = PT_NOTE;
    note.p_offset = note.p_vaddr = noteAt;
    note.p_filesz = note.p_memsz = noteSize;
    put(image, phoff + sizeof(Elf64_Phdr), note);

    // The name is "GNU" with its zero (4 bytes). The description size comes from the caller, so a
    // test can claim more description than the image holds.
    const Elf64_Nhdr noteHeader{4, descriptionSize, NT_GNU_BUILD_ID};
    put(image, noteAt, noteHeader);
    std::memcpy(image.data() + noteAt + sizeof noteHeader, "GNU", 4);
    std::memcpy(image.data() + noteAt + sizeof noteHeader + 4, buildId.constData(),
                static_cast<size_t>(buildId.size()));
    return image;
}

crashdump::ProcessMemory processMemory()
{
    return crashdump::ProcessMemory(static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
}

// Inode 7 and the readable flag make this look like a readable file mapping. The path pointer is
// stored, not copied, so the string must outlive the mapping.
Mapping mappingAt(uint64_t start, uint64_t end, uint64_t offset, const char* path)
{
    Mapping mapping{};
    mapping.start = start;
    mapping.end = end;
    mapping.offset = offset;
    mapping.inode = 7;
    mapping.readable = true;
    mapping.path = path;
    mapping.pathLength = std::strlen(path);
    return mapping;
}

} // namespace

class TestElfModules : public QObject {
    Q_OBJECT

private slots:
    void describesImage_data();
    void describesImage();
    void collectsModuleOverAdjacentMappings();
    void findsTheRunningProgram();
};

void TestElfModules::describesImage_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("isElf");
    QTest::addColumn<QByteArray>("expectedBuildId");

    const QByteArray whole = elfImage();
    const int headers = sizeof(Elf64_Ehdr);
    QTest::newRow("whole, with build id") << whole << true << buildId;
    QTest::newRow("no note segment") << elfImage(false) << true << QByteArray();
    // Each cut-short row below ends right before the guard page, so reading one byte further than
    // the data faults instead of passing.
    QTest::newRow("empty") << QByteArray() << false << QByteArray();
    QTest::newRow("magic only") << whole.left(SELFMAG) << false << QByteArray();
    // 63 bytes: one short of a whole ELF header.
    QTest::newRow("header cut short") << whole.left(headers - 1) << false << QByteArray();
    // 84 bytes: the header and only the first 20 bytes of the first program header.
    QTest::newRow("program headers cut short") << whole.left(headers + 20) << false << QByteArray();
    // The last 4 bytes of the build id fall on the unreadable page: still ELF, but no build id may
    // be returned.
    QTest::newRow("note cut short") << whole.chopped(4) << true << QByteArray();
    // A description of nearly 4 GiB must be refused without reading it or wrapping an offset past
    // the image.
    QTest::newRow("note larger than any real one") << elfImage(true, 0xfffffff0u) << true << QByteArray();

    QByteArray notElf = whole;
    notElf[1] = 'X';
    QTest::newRow("no ELF magic") << notElf << false << QByteArray();
    QByteArray elf32 = whole;
    elf32[EI_CLASS] = ELFCLASS32;
    QTest::newRow("32-bit class") << elf32 << false << QByteArray();
    QByteArray oddEntries = whole;
    // 40 is not the 56-byte size of a 64-bit program header.
    put(oddEntries, offsetof(Elf64_Ehdr, e_phentsize), Elf64_Half(40));
    QTest::newRow("program header size not 64-bit") << oddEntries << false << QByteArray();
}

void TestElfModules::describesImage()
{
    QFETCH(QByteArray, image);
    const GuardedBuffer buffer(image);
    ModuleInfo module{};
    // The reader gets only an address and reads the image through process memory, so the guard
    // page right after the image catches any overread.
    module.base = reinterpret_cast<uint64_t>(buffer.data());

    QTEST(crashdump::describeElf(processMemory(), module), "isElf");
    QTEST(QByteArray(reinterpret_cast<const char*>(module.buildId), static_cast<int>(module.buildIdLength)),
          "expectedBuildId");
}

// A module spans the mappings of its file that follow its start, and keeps the name the kernel
// gave it, also " (deleted)" for a file removed after it was mapped; anonymous mappings and
// mappings that do not start a file are no module.
void TestElfModules::collectsModuleOverAdjacentMappings()
{
    const GuardedBuffer buffer(elfImage());
    const auto base = reinterpret_cast<uint64_t>(buffer.data());
    const char* deleted = "/tmp/exam room/libgone.so (deleted)";
    // The first mapping is anonymous; the second is from a file but does not map offset 0; the
    // third and fourth map the deleted file contiguously at offsets 0 and 0x1000; the fifth is the
    // heap. Only the third starts a module, and it runs on through the fourth to base + 0x300.
    const Mapping mappings[] = {
        mappingAt(base - 0x2000, base - 0x1000, 0, ""),
        mappingAt(base - 0x1000, base, 0x3000, "/usr/lib/not/at/its/start.so"),
        mappingAt(base, base + 0x100, 0, deleted),
        mappingAt(base + 0x100, base + 0x300, 0x1000, deleted),
        mappingAt(base + 0x300, base + 0x400, 0, "[heap]"),
    };
    // Room for four modules, more than the one expected, so the count is not capped by capacity.
    ModuleInfo modules[4];

    const size_t count =
        crashdump::collectModules(processMemory(), mappings, std::size(mappings), modules, std::size(modules));

    QCOMPARE(count, size_t(1));
    QCOMPARE(modules[0].base, base);
    QCOMPARE(modules[0].end, base + 0x300);
    QCOMPARE(QByteArray(modules[0].path, static_cast<int>(modules[0].pathLength)), QByteArray(deleted));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(modules[0].buildId), static_cast<int>(modules[0].buildIdLength)),
             buildId);
}

// The parser and the reader together on the process's own maps: the test program itself is a
// module with the build id the linker gave it.
void TestElfModules::findsTheRunningProgram()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray text = maps.readAll();
    // readlink writes no terminating zero; the zeroed buffer and the size one less than the buffer
    // keep the name terminated.
    char executable[PATH_MAX] = {};
    QVERIFY(readlink("/proc/self/exe", executable, sizeof executable - 1) > 0);
    // Capacities large enough for an ordinary process's maps; the completeLength check below fails
    // if parsing stopped short of the end.
    std::vector<Mapping> mappings(4096);
    std::vector<ModuleInfo> modules(1024);

    const crashdump::MapsParse parsed =
        crashdump::parseMaps(text.constData(), static_cast<size_t>(text.size()), mappings.data(), mappings.size());
    const size_t count = crashdump::collectModules(processMemory(), mappings.data(), parsed.mappingCount,
                                                   modules.data(), modules.size());

    QCOMPARE(parsed.completeLength, size_t(text.size()));
    const auto self = std::find_if(modules.begin(), modules.begin() + static_cast<long>(count), [&](const ModuleInfo& m) {
        // Matched on the exact path, so the program must not show up as " (deleted)" in its own
        // maps.
        return QByteArray(m.path, static_cast<int>(m.pathLength)) == QByteArray(executable);
    });
    QVERIFY2(self != modules.begin() + static_cast<long>(count), executable);
    QVERIFY(self->buildIdLength > 0);
}

QTEST_APPLESS_MAIN(TestElfModules)
#include "tst_elfmodules.moc"
