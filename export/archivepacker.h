#pragma once

#include <bit7z/bit7zlibrary.hpp>

#include <QString>

#include <memory>

// Packs the exam data of the program directory into one password-protected 7z archive:
// the "uploads" tree, the "logs" tree when present, and the ".db"/".DB" files directly in it.
class ArchivePacker
{
public:
    // Loads 7-Zip's library from the program directory; throws bit7z::BitException when it cannot.
    ArchivePacker();
    explicit ArchivePacker(const QString& programDir);
    ~ArchivePacker();

    ArchivePacker(const ArchivePacker&) = delete;
    ArchivePacker& operator=(const ArchivePacker&) = delete;

    // Writes the archive under exactly archivePath; false with lastError() set on failure,
    // and then no file exists under archivePath.
    bool pack(const QString& archivePath, const QString& password);

    QString lastError() const { return lastError_; }

private:
    bool fail(const QString& reason, const QString& stage);

    std::unique_ptr<bit7z::Bit7zLibrary> library;
    QString programDir;
    QString libraryPath;
    QString lastError_;
};
