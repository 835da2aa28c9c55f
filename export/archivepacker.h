#pragma once

#include <bit7z/bit7zlibrary.hpp>

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// Packs the exam data of the program directory into one password-protected 7z archive:
// the "uploads" tree, the "logs" tree when present, and the ".db"/".DB" files directly in it with their
// "-wal" and "-journal" companions. Links and special files are left out (see ExamData).
class ArchivePacker
{
public:
    // Loads 7-Zip's library where SevenZipSearch finds it for the program directory; throws
    // bit7z::BitException, naming the paths tried, when it finds none.
    explicit ArchivePacker(const QString& programDir);
    ~ArchivePacker();

    ArchivePacker(const ArchivePacker&) = delete;
    ArchivePacker& operator=(const ArchivePacker&) = delete;

    // Writes the archive under the temporary name archivePath + ".<pid>-0.tmp", tests it (every entry decoded
    // with the password, its CRC checked) and only then gives it the name archivePath, durably (see
    // publishFile): true means the archive and its name are on disk, so the caller may delete what it
    // was made from. False with lastError() set on failure, and then no file exists under either name.
    bool pack(const QString& archivePath, const QString& password);

    // What each step of the last pack() took, for the export benchmark.
    struct Timings {
        qint64 writeMs = 0;
        qint64 testMs = 0;
        qint64 publishMs = 0;
    };
    Timings timings() const { return timings_; }

    // Test seam: called with the temporary archive between writing and testing it.
    void setBeforeTest(const std::function<void(const QString& temporaryPath)>& hook) { beforeTest = hook; }

    // Packs the exam data found in dataDir (a snapshot laid out like the program directory) instead.
    void setDataDir(const QString& dir) { dataDir = dir; }

    // Bytes read so far and the total, as 7-Zip reports them while it writes; may come from its threads.
    using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;
    void setProgressCallback(const Progress& callback) { progress = callback; }

    QString lastError() const { return lastError_; }

    // The library it packs with, for people: "/usr/lib/7zip/7z.so（7-Zip 25.01）", "（版本不明）" for
    // a library that does not say its version.
    QString libraryDescription() const;

private:
    bool write(const QString& path, const QString& password);
    bool fail(const QString& reason, const QString& stage);

    std::unique_ptr<bit7z::Bit7zLibrary> library;
    QString dataDir;
    QString libraryPath_;
    QString libraryVersion_;
    Progress progress;
    std::function<void(const QString&)> beforeTest;
    Timings timings_;
    QString lastError_;
};
