#include "archivepacker.h"

#include "examdata.h"
#include "nativepath.h"
#include "sevenziplibrary.h"

#include <bit7z/bitarchivewriter.hpp>
#include <bit7z/bitexception.hpp>

#include <QCoreApplication>

#include <atomic>
#include <filesystem>
#include <new>
#include <system_error>

namespace fs = std::filesystem;

ArchivePacker::ArchivePacker() : ArchivePacker(QCoreApplication::applicationDirPath())
{
}

ArchivePacker::ArchivePacker(const QString& programDir)
    : dataDir(programDir), libraryPath(fromNativeString(sevenZipLibraryPath(toNativeString(programDir))))
{
    library = std::make_unique<bit7z::Bit7zLibrary>(toNativeString(libraryPath));
}

ArchivePacker::~ArchivePacker() = default;

bool ArchivePacker::pack(const QString& archivePath, const QString& password)
{
    if (!library) {
        lastError_ = QStringLiteral("bit7z 库未初始化");
        return false;
    }
    QString stage;
    try {
        bit7z::BitArchiveWriter writer(*library, bit7z::BitFormat::SevenZip);
        const fs::path base(toNativeString(dataDir));

        stage = QStringLiteral("/uploads");
        writer.addDirectory(genericNative(base / "uploads"));

        stage = QStringLiteral("/logs");
        std::error_code error;
        const fs::path logs = base / "logs";
        const bool haveLogs = fs::exists(logs, error);
        if (error)
            return fail(QStringLiteral("无法访问 %1: %2").arg(fromNativeString(genericNative(logs)),
                                                              QString::fromStdString(error.message())),
                        stage);
        if (haveLogs)
            writer.addDirectory(genericNative(logs));

        stage = QStringLiteral("/db");
        QStringList databases;
        QStringList leftOut;
        QString listError;
        if (!listDatabaseFiles(dataDir, databases, leftOut, listError))
            return fail(listError, stage);
        for (const QString& name : databases)
            writer.addFile(genericNative(base / toNativeString(name)), bit7z::tstring());
        writer.setPassword(toNativeString(password));
        if (progress) {
            auto total = std::make_shared<std::atomic<std::uint64_t>>(0);
            writer.setTotalCallback([total](std::uint64_t bytes) { *total = bytes; });
            writer.setProgressCallback([this, total](std::uint64_t done) {
                progress(done, *total);
                return true;
            });
        }
        writer.compressTo(toNativeString(archivePath));
        return true;
    } catch (const bit7z::BitException& error) {
        return fail(QString::fromStdString(error.what()), stage);
    } catch (const std::bad_alloc&) {
        return fail(QStringLiteral("内存不足"), stage);
    }
}

bool ArchivePacker::fail(const QString& reason, const QString& stage)
{
    lastError_ = QStringLiteral("压缩失败: ") + reason + QLatin1Char(' ') + stage;
    return false;
}
