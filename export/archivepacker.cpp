#include "archivepacker.h"

#include "nativepath.h"
#include "sevenziplibrary.h"

#include <bit7z/bitarchivewriter.hpp>
#include <bit7z/bitexception.hpp>

#include <QCoreApplication>

#include <filesystem>
#include <new>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Exactly ".db" or ".DB"; a file named only ".db" has no extension.
bool isDatabaseFile(const fs::directory_entry& entry)
{
    std::error_code ignored;
    const fs::path extension = entry.path().extension();
    return entry.is_regular_file(ignored) && (extension == ".db" || extension == ".DB");
}

} // namespace

ArchivePacker::ArchivePacker() : ArchivePacker(QCoreApplication::applicationDirPath())
{
}

ArchivePacker::ArchivePacker(const QString& programDir)
    : programDir(programDir), libraryPath(fromNativeString(sevenZipLibraryPath(toNativeString(programDir))))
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
        const fs::path base(toNativeString(programDir));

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
        fs::directory_iterator entry(base, error);
        for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
            if (isDatabaseFile(*entry))
                writer.addFile(genericNative(entry->path()), bit7z::tstring());
        }
        if (error)
            return fail(QStringLiteral("无法读取目录 %1: %2").arg(programDir, QString::fromStdString(error.message())),
                        stage);
        writer.setPassword(toNativeString(password));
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
