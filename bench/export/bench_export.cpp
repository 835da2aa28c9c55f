// Packing an exam room's data: the export's packer against the 7z program on the same inputs,
// peak memory, and the longest stall of the event loop while the packer runs on a worker thread.
//
//   bench_export [total MB, default 300]

#include "archivepacker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

namespace {

const QString kPassword = QStringLiteral("lumo");
constexpr int kTickMs = 5;
constexpr int kRounds = 2;

// Bytes that do not compress, like photos and recordings.
QByteArray randomBytes(std::mt19937_64& random, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i + 8 <= size; i += 8) {
        const quint64 value = random();
        memcpy(bytes.data() + i, &value, 8);
    }
    return bytes;
}

// Text that compresses, like answers, logs and database pages.
QByteArray textBytes(std::mt19937_64& random, int size)
{
    static const char* words[] = {"考生", "answer", "题目", "score", "提交", "2024-06-01", "ok", "上传", "id=", "\n"};
    QByteArray bytes;
    bytes.reserve(size + 32);
    while (bytes.size() < size)
        bytes += QByteArray(words[random() % 10]) + ' ';
    bytes.truncate(size);
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Thousands of small files, a few large incompressible ones, logs and three databases.
qint64 generateExamRoom(const QString& dir, qint64 totalBytes)
{
    std::mt19937_64 random(20261212);
    qint64 written = 0;
    const auto add = [&](const QString& relative, const QByteArray& bytes) {
        writeFile(dir + '/' + relative, bytes);
        written += bytes.size();
    };
    for (int i = 0; i < 4000; ++i)
        add(QStringLiteral("uploads/exam%1/student%2/answer%3.txt").arg(i % 20).arg(i % 200).arg(i),
            textBytes(random, 500 + static_cast<int>(random() % 12000)));
    for (int i = 0; i < 50; ++i)
        QDir().mkpath(dir + QStringLiteral("/uploads/exam%1/empty%2").arg(i % 20).arg(i));
    for (int i = 0; i < 10; ++i)
        add(QStringLiteral("logs/server-%1.log").arg(i), textBytes(random, 500000));
    for (const char* name : {"exam.db", "result.db", "cache.DB"})
        add(QString::fromLatin1(name), textBytes(random, 4000000) + randomBytes(random, 2000000));
    constexpr int kLargeFile = 16 * 1024 * 1024;
    for (int i = 0; written < totalBytes; ++i)
        add(QStringLiteral("uploads/media/recording%1.mp4").arg(i), randomBytes(random, kLargeFile));
    return written;
}

double seconds(qint64 ms)
{
    return ms / 1000.0;
}

double peakMegabytes(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss / 1024.0; // kilobytes on Linux
}

// Packs on a worker thread while the event loop here ticks; returns the packing time.
qint64 packWithEventLoop(const QString& dir, const QString& archive, qint64& longestStallMs, bool& ok)
{
    std::atomic<bool> finished{false};
    QElapsedTimer clock;
    clock.start();
    std::thread worker([&] {
        ArchivePacker packer(dir);
        ok = packer.pack(archive, kPassword);
        if (!ok)
            std::fprintf(stderr, "pack failed: %s\n", qPrintable(packer.lastError()));
        finished = true;
    });

    QElapsedTimer sinceTick;
    sinceTick.start();
    longestStallMs = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestStallMs = std::max(longestStallMs, sinceTick.restart() - kTickMs);
        if (finished)
            QCoreApplication::quit();
    });
    ticker.start(kTickMs);
    QCoreApplication::exec();
    worker.join();
    return clock.elapsed();
}

qint64 packWith7z(const QString& dir, const QString& archive)
{
    QStringList inputs{"uploads", "logs"};
    inputs << QDir(dir).entryList({"*.db", "*.DB"}, QDir::Files);
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start("7z", QStringList{"a", "-t7z", "-p" + kPassword, archive} + inputs);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        qFatal("7z failed: %s", process.readAllStandardError().constData());
    return clock.elapsed();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 totalMb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 300;
    QTemporaryDir dir;
    if (!dir.isValid() || !QFile::copy(QStringLiteral(SEVEN_ZIP_LIBRARY), dir.filePath("7z.so")))
        qFatal("cannot prepare the program directory");

    QTextStream out(stdout);
    out << "generating about " << totalMb << " MB ..." << Qt::endl;
    const qint64 bytes = generateExamRoom(dir.path(), totalMb * 1024 * 1024);
    out << "data set: " << bytes / (1024 * 1024) << " MB, 4000 small files, 10 logs, 3 databases, "
        << "large incompressible recordings" << Qt::endl;

    // Alternating rounds, best of each, so that load from other programs affects both alike.
    const double peakBeforePacking = peakMegabytes(RUSAGE_SELF);
    qint64 sevenZipMs = 0;
    qint64 packerMs = 0;
    qint64 stallMs = 0;
    for (int round = 1; round <= kRounds; ++round) {
        QFile::remove(dir.filePath("by-7z.7z"));
        QFile::remove(dir.filePath("backup.bench"));
        const qint64 roundSevenZip = packWith7z(dir.path(), dir.filePath("by-7z.7z"));
        qint64 roundStall = 0;
        bool ok = false;
        const qint64 roundPacker = packWithEventLoop(dir.path(), dir.filePath("backup.bench"), roundStall, ok);
        if (!ok)
            return 1;
        out << QString("round %1: 7z %2 s, packer %3 s, stall %4 ms\n")
                   .arg(round).arg(seconds(roundSevenZip), 0, 'f', 2).arg(seconds(roundPacker), 0, 'f', 2)
                   .arg(roundStall) << Qt::flush;
        sevenZipMs = round == 1 ? roundSevenZip : std::min(sevenZipMs, roundSevenZip);
        packerMs = round == 1 ? roundPacker : std::min(packerMs, roundPacker);
        stallMs = std::max(stallMs, roundStall);
    }

    const qint64 packerSize = QFileInfo(dir.filePath("backup.bench")).size();
    const qint64 sevenZipSize = QFileInfo(dir.filePath("by-7z.7z")).size();
    out << QString("best 7z a -t7z -plumo : %1 s, archive %2 MB, peak RSS %3 MB\n")
               .arg(seconds(sevenZipMs), 0, 'f', 2).arg(sevenZipSize / 1048576.0, 0, 'f', 1)
               .arg(peakMegabytes(RUSAGE_CHILDREN), 0, 'f', 1);
    out << QString("best ArchivePacker    : %1 s, archive %2 MB, peak RSS %3 MB (%4 MB before packing)\n")
               .arg(seconds(packerMs), 0, 'f', 2).arg(packerSize / 1048576.0, 0, 'f', 1)
               .arg(peakMegabytes(RUSAGE_SELF), 0, 'f', 1).arg(peakBeforePacking, 0, 'f', 1);
    out << QString("time ratio packer / 7z : %1 (target <= 1.05)\n").arg(double(packerMs) / sevenZipMs, 0, 'f', 3);
    out << QString("longest event-loop stall while packing: %1 ms (target < 50)\n").arg(stallMs);
    return 0;
}
