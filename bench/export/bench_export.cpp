// The whole export of an exam room's data beside `7z a -t7z -plumo` on the same data: the exam server's
// pause (stop.bat's end to restart.bat's start), the copy made while the server still runs, the
// export's time, peak memory, and the longest stall of the GUI event loop while the export runs on a
// worker thread and the progress strip shows it.
//
//   xvfb-run -a bench_export [total MB of a generated exam room, default 300 | a program folder]
//   xvfb-run -a bench_export small [total MB, default 1024]
//   bench_export pause FILES MB | bench_export pause FOLDER
// BENCH_ROUNDS sets the number of rounds (default 3): packing a gigabyte takes minutes.
//
// A folder given on the command line is laid out like the program directory (uploads/, logs/, *.db);
// it is copied into a scratch program directory first and never written to. "small" generates the
// many-small-files mix instead: the total in 30,000 files, where the snapshot's time goes into the
// file system's metadata rather than into bytes. Last, the packer's own steps on the same data:
// writing, the test of every entry (target <= 15 % of writing) and the durable publish.
//
// "pause" times only the snapshot, on MB in FILES files (a third incompressible) or on a copy of a
// folder, without packing: the copy while the server runs, then the pause with nothing changed and
// with more and more files rewritten since the copy began (each pause also copies again what the
// pauses before it changed, since their times are not older than the copy's start).

#include "archivepacker.h"
#include "examdata.h"
#include "exportjob.h"
#include "exportprogressstrip.h"
#include "snapshot.h"

#include <bit7z/bitexception.hpp>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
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
constexpr int kDefaultRounds = 3;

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
    add(QStringLiteral("exam.db-wal"), textBytes(random, 1000000));
    constexpr int kLargeFile = 16 * 1024 * 1024;
    for (int i = 0; written < totalBytes; ++i)
        add(QStringLiteral("uploads/media/recording%1.mp4").arg(i), randomBytes(random, kLargeFile));
    return written;
}

// The many-small-files mix: answers and photos of many students, as a long exam day leaves them.
qint64 generateSmallFiles(const QString& dir, qint64 totalBytes, int files = 30000)
{
    std::mt19937_64 random(20261213);
    const int size = static_cast<int>(totalBytes / files);
    qint64 written = 0;
    for (int i = 0; i < files; ++i) {
        const QByteArray bytes = i % 3 == 0 ? randomBytes(random, size) : textBytes(random, size);
        writeFile(dir + QStringLiteral("/uploads/exam%1/student%2/file%3.dat").arg(i % 30).arg(i % 1500).arg(i), bytes);
        written += bytes.size();
    }
    writeFile(dir + "/exam.db", textBytes(random, 1000000));
    return written + 1000000;
}

double seconds(qint64 ms)
{
    return ms / 1000.0;
}

// Processor seconds (user and system) used so far by this process or by its ended children: on a
// shared machine a steadier measure of the work than the time on the clock.
double processorSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peakMegabytes(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss / 1024.0; // kilobytes on Linux
}

qint64 dataBytes(const QString& dir)
{
    qint64 bytes = 0;
    for (const QString& top : {QStringLiteral("uploads"), QStringLiteral("logs")}) {
        QDirIterator it(dir + '/' + top, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            bytes += it.fileInfo().size();
        }
    }
    for (const QFileInfo& file : QDir(dir).entryInfoList({"*.db", "*.DB", "*-wal", "*-journal"}, QDir::Files))
        bytes += file.size();
    return bytes;
}

// Stand-ins for the exam server's batch files that note when stop.bat ends and restart.bat begins.
void installBatchFiles(const QString& dir)
{
    writeFile(dir + "/stop.bat", "date +%s%N > stop-end\n");
    writeFile(dir + "/restart.bat", "date +%s%N > restart-begin\n");
}

qint64 nanosecondsIn(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

struct ExportFigures {
    qint64 totalMs = 0;
    qint64 copyMs = 0; // listing and copying while the server runs
    qint64 downtimeMs = 0;
    qint64 longestStallMs = 0;
    bool ok = false;
};

// Runs the export on a worker thread while the event loop here ticks and the strip shows its progress.
ExportFigures exportWithStrip(const QString& dir, ExportProgressStrip& strip)
{
    ExportFigures figures;
    std::atomic<bool> finished{false};
    ExportJob::Listener listener;
    listener.progress = [&strip](int percent, std::uint64_t done, std::uint64_t total) {
        QMetaObject::invokeMethod(&strip, [&strip, percent, done, total] {
            ExportStrip state = strip.shown();
            state.percent = percent;
            state.done = done;
            state.total = total;
            strip.setState(state);
        });
    };
    listener.serverBack = [&strip] {
        QMetaObject::invokeMethod(&strip, [&strip] {
            ExportStrip state = strip.shown();
            state.serverBack = true;
            strip.setState(state);
        });
    };
    strip.setState(ExportStrip{true});
    QElapsedTimer clock;
    clock.start();
    // The export's time is the page's: from its call to the result event.
    listener.finished = [&figures, &clock](unsigned errcode, const QString& msg) {
        figures.totalMs = clock.elapsed();
        if (errcode != 0)
            std::fprintf(stderr, "export failed: %s\n", qPrintable(msg));
    };
    listener.copied = [&figures, &clock] { figures.copyMs = clock.elapsed(); };
    std::thread worker([&] {
        figures.ok = ExportJob({dir, dir}, RunLog(dir + "/runlog.txt"), listener).run();
        finished = true;
    });

    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        figures.longestStallMs = std::max(figures.longestStallMs, sinceTick.restart() - kTickMs);
        if (finished)
            QCoreApplication::quit();
    });
    ticker.start(kTickMs);
    QCoreApplication::exec();
    worker.join();
    figures.downtimeMs = (nanosecondsIn(dir + "/restart-begin") - nanosecondsIn(dir + "/stop-end")) / 1000000;
    return figures;
}

qint64 packWith7z(const QString& dir, const QString& archive)
{
    QStringList inputs{"uploads"};
    if (QFileInfo(dir + "/logs").isDir())
        inputs << "logs";
    inputs << QDir(dir).entryList({"*.db", "*.DB", "*.db-wal", "*.DB-wal", "*.db-journal", "*.DB-journal"}, QDir::Files);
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

void removeArchives(const QString& dir)
{
    for (const QString& name : QDir(dir).entryList({"backup.*"}, QDir::Files))
        QFile::remove(dir + '/' + name);
}

// The library the export packs with, found as the client finds it.
QString libraryInUse(const QString& dir)
{
    try {
        return ArchivePacker(dir).libraryDescription();
    } catch (const bit7z::BitException& error) {
        qFatal("no 7-Zip library: %s", error.what());
    }
}

// The first line of 7z's banner, which names its version: the comparison packs with that program.
QString sevenZipCommandVersion()
{
    QProcess sevenZip;
    sevenZip.start(QStringLiteral("7z"), {QStringLiteral("i")});
    sevenZip.waitForFinished(30000);
    const QStringList lines = QString::fromLocal8Bit(sevenZip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    for (const QString& line : lines)
        if (line.startsWith(QStringLiteral("7-Zip")))
            return line.trimmed();
    return QStringLiteral("unknown");
}

ExamData listed(const QString& dir)
{
    ExamData data;
    QString error;
    if (!listExamData(dir, data, error))
        qFatal("cannot list %s: %s", qPrintable(dir), qPrintable(error));
    return data;
}

// Rewrites count of the data's files, spread over the whole set, with as many bytes as before.
void rewriteFiles(const QString& dir, const ExamData& data, std::size_t count)
{
    std::vector<const ExamData::Entry*> files;
    for (const ExamData::Entry& entry : data.entries)
        if (!entry.isDirectory)
            files.push_back(&entry);
    count = std::min(count, files.size());
    for (std::size_t i = 0; i < count; ++i) {
        const ExamData::Entry& entry = *files[i * files.size() / count];
        writeFile(dir + '/' + entry.path, QByteArray(int(entry.stamp.size), char('a' + i % 26)));
    }
}

// The snapshot's own steps, without packing: the copy while the server runs, then the pause (the
// listing and bringing the copy up to date) with more and more files changed since the copy began.
int benchPause(QTextStream& out, const QString& dir)
{
    // Data written in the last two seconds would be copied again however little changed.
    QThread::sleep(3);
    QElapsedTimer clock;
    clock.start();
    const ExamData data = listed(dir);
    Snapshot snapshot;
    QString error;
    if (!snapshot.copy(dir, data, dir + "/backup.bench.staging", error))
        qFatal("the copy failed: %s", qPrintable(error));
    out << QString("copy while the server runs: %1 s for %2 MB in %3 entries\n")
               .arg(seconds(clock.elapsed()), 0, 'f', 2).arg(data.totalBytes / 1048576).arg(data.entries.size())
        << Qt::flush;
    for (const std::size_t changed : {0, 0, 10, 100, 1000, 3000}) {
        rewriteFiles(dir, data, changed);
        clock.restart();
        if (!snapshot.bringUpToDate(listed(dir), error))
            qFatal("bringing the copy up to date failed: %s", qPrintable(error));
        out << QString("pause with %1 files rewritten: %2 s, %3 files copied again\n")
                   .arg(changed).arg(seconds(clock.elapsed()), 0, 'f', 3).arg(snapshot.copiedAgain())
            << Qt::flush;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "pause") {
        QCoreApplication app(argc, argv);
        QTemporaryDir scratch;
        const QString dir = scratch.filePath("program");
        QTextStream out(stdout);
        if (argc > 3) {
            const int files = QString::fromLocal8Bit(argv[2]).toInt();
            const qint64 megabytes = QString::fromLocal8Bit(argv[3]).toLongLong();
            out << "generating " << megabytes << " MB in " << files << " files ..." << Qt::endl;
            generateSmallFiles(dir, megabytes * 1024 * 1024, files);
        } else if (argc > 2 && QProcess::execute("cp", {"-a", QString::fromLocal8Bit(argv[2]) + "/.", dir}) != 0) {
            qFatal("cannot copy %s", argv[2]);
        }
        return benchPause(out, dir);
    }
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); // the batch runner's notices
    const QString argument = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("300");
    QTemporaryDir scratch;
    const QString dir = scratch.filePath("program");
    if (!scratch.isValid() || !QDir().mkpath(dir) || !QFile::copy(QStringLiteral(SEVEN_ZIP_LIBRARY), dir + "/7z.so"))
        qFatal("cannot prepare the program directory");

    QTextStream out(stdout);
    if (argument == QStringLiteral("small")) {
        const qint64 megabytes = argc > 2 ? QString::fromLocal8Bit(argv[2]).toLongLong() : 1024;
        out << "generating " << megabytes << " MB in 30000 files ..." << Qt::endl;
        const qint64 bytes = generateSmallFiles(dir, megabytes * 1024 * 1024);
        out << "data set: " << bytes / (1024 * 1024) << " MB, 30000 files of "
            << bytes / 30000 / 1024 << " KB (a third incompressible), one database" << Qt::endl;
    } else if (QFileInfo(argument).isDir()) {
        out << "copying " << argument << " ..." << Qt::endl;
        if (QProcess::execute("cp", {"-a", argument + "/.", dir}) != 0)
            qFatal("cannot copy %s", qPrintable(argument));
        out << "data set: " << argument << ", " << dataBytes(dir) / (1024 * 1024) << " MB" << Qt::endl;
    } else {
        out << "generating about " << argument << " MB ..." << Qt::endl;
        const qint64 bytes = generateExamRoom(dir, argument.toLongLong() * 1024 * 1024);
        out << "data set: " << bytes / (1024 * 1024) << " MB, 4000 small files, 10 logs, 3 databases and a "
            << "journal, large incompressible recordings" << Qt::endl;
    }
    installBatchFiles(dir);
    out << "7-Zip library: " << libraryInUse(dir) << ", 7z command: " << sevenZipCommandVersion() << Qt::endl;

    QWidget window;
    window.resize(1280, 800);
    ExportProgressStrip strip(&window);
    window.show();

    // Alternating rounds, best of each, so that load from other programs affects both alike.
    const double peakBefore = peakMegabytes(RUSAGE_SELF);
    qint64 sevenZipMs = 0;
    ExportFigures best;
    qint64 longestStallMs = 0;
    qint64 longestDowntimeMs = 0;
    double sevenZipCpu = 0;
    double exportCpu = 0;
    std::vector<double> roundRatios;
    const int rounds = qEnvironmentVariableIsSet("BENCH_ROUNDS") ? qEnvironmentVariableIntValue("BENCH_ROUNDS")
                                                                 : kDefaultRounds;
    for (int round = 1; round <= rounds; ++round) {
        QFile::remove(scratch.filePath("by-7z.7z"));
        removeArchives(dir);
        const double childrenBefore = processorSeconds(RUSAGE_CHILDREN);
        const qint64 roundSevenZip = packWith7z(dir, scratch.filePath("by-7z.7z"));
        const double selfBefore = processorSeconds(RUSAGE_SELF);
        const double childrenAfter7z = processorSeconds(RUSAGE_CHILDREN);
        const ExportFigures figures = exportWithStrip(dir, strip);
        if (!figures.ok)
            return 1;
        const double roundSevenZipCpu = childrenAfter7z - childrenBefore;
        const double roundExportCpu = processorSeconds(RUSAGE_SELF) - selfBefore;
        out << QString("round %1: processor time 7z %2 s, export %3 s (ratio %4)\n")
                   .arg(round).arg(roundSevenZipCpu, 0, 'f', 2).arg(roundExportCpu, 0, 'f', 2)
                   .arg(roundExportCpu / roundSevenZipCpu, 0, 'f', 3);
        sevenZipCpu = round == 1 ? roundSevenZipCpu : std::min(sevenZipCpu, roundSevenZipCpu);
        exportCpu = round == 1 ? roundExportCpu : std::min(exportCpu, roundExportCpu);
        out << QString("round %1: 7z %2 s, export %3 s (ratio %4), copy while the server runs %5 s, "
                       "server paused %6 s, stall %7 ms\n")
                   .arg(round).arg(seconds(roundSevenZip), 0, 'f', 2).arg(seconds(figures.totalMs), 0, 'f', 2)
                   .arg(double(figures.totalMs) / roundSevenZip, 0, 'f', 3).arg(seconds(figures.copyMs), 0, 'f', 2)
                   .arg(seconds(figures.downtimeMs), 0, 'f', 3).arg(figures.longestStallMs) << Qt::flush;
        roundRatios.push_back(double(figures.totalMs) / roundSevenZip);
        sevenZipMs = round == 1 ? roundSevenZip : std::min(sevenZipMs, roundSevenZip);
        if (round == 1 || figures.totalMs < best.totalMs)
            best = figures;
        longestStallMs = std::max(longestStallMs, figures.longestStallMs);
        longestDowntimeMs = std::max(longestDowntimeMs, figures.downtimeMs);
    }

    const QStringList archives = QDir(dir).entryList({"backup.*"}, QDir::Files);
    const qint64 exportSize = archives.isEmpty() ? 0 : QFileInfo(dir + '/' + archives.front()).size();
    const qint64 sevenZipSize = QFileInfo(scratch.filePath("by-7z.7z")).size();
    out << QString("best 7z a -t7z -plumo : %1 s, archive %2 MB, peak RSS %3 MB\n")
               .arg(seconds(sevenZipMs), 0, 'f', 2).arg(sevenZipSize / 1048576.0, 0, 'f', 1)
               .arg(peakMegabytes(RUSAGE_CHILDREN), 0, 'f', 1);
    out << QString("best export           : %1 s, archive %2 MB, peak RSS %3 MB (%4 MB before)\n")
               .arg(seconds(best.totalMs), 0, 'f', 2).arg(exportSize / 1048576.0, 0, 'f', 1)
               .arg(peakMegabytes(RUSAGE_SELF), 0, 'f', 1).arg(peakBefore, 0, 'f', 1);
    out << QString("time ratio export / 7z : %1 (target <= 1.03)\n").arg(double(best.totalMs) / sevenZipMs, 0, 'f', 3);
    // Each round packs with both, one after the other: a slow spell of the machine that falls on one
    // round leaves the others' ratios as they are.
    std::sort(roundRatios.begin(), roundRatios.end());
    const std::size_t middle = roundRatios.size() / 2;
    const double medianRatio = roundRatios.size() % 2 == 1 ? roundRatios[middle]
                                                           : (roundRatios[middle - 1] + roundRatios[middle]) / 2;
    out << QString("time ratio, median of the rounds' own : %1\n").arg(medianRatio, 0, 'f', 3);
    out << QString("processor time ratio export / 7z : %1 (%2 s against %3 s, least of each)\n")
               .arg(exportCpu / sevenZipCpu, 0, 'f', 3).arg(exportCpu, 0, 'f', 2).arg(sevenZipCpu, 0, 'f', 2);
    out << QString("copy while the server runs: %1 s in the best round\n").arg(seconds(best.copyMs), 0, 'f', 2);
    out << QString("server paused: %1 s best, %2 s longest (target <= 0.5 s)\n")
               .arg(seconds(best.downtimeMs), 0, 'f', 3).arg(seconds(longestDowntimeMs), 0, 'f', 3);
    out << QString("longest event-loop stall with the progress strip: %1 ms (target < 50)\n").arg(longestStallMs);

    // The packer's steps on the same data, in place: the test and the durable publish beside writing.
    removeArchives(dir);
    ArchivePacker packer(dir);
    if (!packer.pack(dir + "/backup.steps", kPassword))
        qFatal("packing failed: %s", qPrintable(packer.lastError()));
    const ArchivePacker::Timings steps = packer.timings();
    out << QString("packer steps: write %1 s, test %2 s (%3 % of writing, target <= 15 %), "
                   "fsync and publish %4 ms\n")
               .arg(seconds(steps.writeMs), 0, 'f', 2).arg(seconds(steps.testMs), 0, 'f', 2)
               .arg(100.0 * steps.testMs / std::max<qint64>(1, steps.writeMs), 0, 'f', 1).arg(steps.publishMs);
    return 0;
}
