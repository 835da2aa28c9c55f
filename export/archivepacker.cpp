/*
 * Makes the export archive in three steps. write() compresses the uploads, the logs and the
 * database files into a temporary 7z beside the target, pack() then tests that file with the
 * password, and publishFile gives it its final name. Once the write has succeeded, a scope guard
 * removes the temporary name on every way out. Failures of the write reach lastError_ through
 * fail(), while the test and publish steps set it directly. timings_ records each step's
 * milliseconds from one clock that is restarted between the steps.
 */
#include "archivepacker.h"

#include "durablefile.h"
#include "examdata.h"
#include "nativepath.h"
#include "sevenzipsearch.h"

#include <bit7z/bitarchivereader.hpp>
#include <bit7z/bitarchivewriter.hpp>
#include <bit7z/bitexception.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <atomic>
#include <filesystem>
#include <new>
#include <system_error>

namespace fs = std::filesystem;

ArchivePacker::ArchivePacker(const QString& programDir) : dataDir(programDir)
{
    // When the search finds no library, the constructor throws with the search's error, so no
    // packer is ever built without a loaded library.
    SevenZipSearch::Found found = SevenZipSearch(programDir).load();
    if (!found.library)
        throw bit7z::BitException(found.error.toStdString());
    library = std::move(found.library);
    libraryPath_ = found.path;
    libraryVersion_ = found.version;
}

ArchivePacker::~ArchivePacker() = default;

QString ArchivePacker::libraryDescription() const
{
    const QString version =
        libraryVersion_.isEmpty() ? QStringLiteral("版本不明") : QStringLiteral("7-Zip ") + libraryVersion_;
    return QStringLiteral("%1（%2）").arg(libraryPath_, version);
}

bool ArchivePacker::pack(const QString& archivePath, const QString& password)
{
    if (!library) {
        lastError_ = QStringLiteral("bit7z 库未初始化");
        return false;
    }
    // Reset first, so a failed pack reports zero for every step it never reached.
    timings_ = {};
    QElapsedTimer clock;
    clock.start();
    // Checked before the long write; publishFile refuses an existing name again at the end.
    if (QFileInfo::exists(archivePath) || QFileInfo(archivePath).isSymLink())
        return fail(QStringLiteral("归档文件已存在: ") + archivePath, QString());
    // The start's recovery knows this name ("backup.<time stamp>.<pid>-<n>.tmp") and removes what a
    // cut-short export left under it.
    const QString temporary =
        archivePath + QStringLiteral(".%1-0.tmp").arg(QCoreApplication::applicationPid());
    if (!write(temporary, password))
        return false;
    timings_.writeMs = clock.restart();
    // From here on every return, the successful one included, removes the temporary name.
    const auto removeTemporary = qScopeGuard([&temporary] { QFile::remove(temporary); });

    if (beforeTest)
        beforeTest(temporary);
    try {
        // test() decodes every entry with the password and throws on any failure. The guard then
        // removes the temporary.
        bit7z::BitArchiveReader(*library, toNativeString(temporary), bit7z::BitFormat::SevenZip,
                                toNativeString(password))
            .test();
    } catch (const bit7z::BitException& error) {
        lastError_ = QString::fromStdString(error.what()) + QStringLiteral("，已删除该归档");
        return false;
    } catch (const std::bad_alloc&) {
        lastError_ = QStringLiteral("校验归档时内存不足，已删除该归档");
        return false;
    }
    timings_.testMs = clock.restart();

    std::string error;
    if (!publishFile(toNativeString(temporary), toNativeString(archivePath), error)) {
        lastError_ = QStringLiteral("无法保存归档文件 %1: %2").arg(archivePath, QString::fromLocal8Bit(error.c_str()));
        return false;
    }
    // elapsed() rather than restart(), because the clock is not used again.
    timings_.publishMs = clock.elapsed();
    return true;
}

bool ArchivePacker::write(const QString& path, const QString& password)
{
    // stage follows the step in progress, so an exception's message ends with the part being
    // added, such as " /logs". Exceptions from compressTo itself are reported under " /db", the
    // last stage set.
    QString stage;
    try {
        bit7z::BitArchiveWriter writer(*library, bit7z::BitFormat::SevenZip);
        const fs::path base(toNativeString(dataDir));

        stage = QStringLiteral("/uploads");
        // uploads is added without an existence check, unlike logs below.
        writer.addDirectory(genericNative(base / "uploads"));

        stage = QStringLiteral("/logs");
        std::error_code error;
        const fs::path logs = base / "logs";
        // The error_code form of exists() is used so that an access error fails the export instead
        // of being read as "no logs".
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
        // Each name is joined to the data directory's path, so listDatabaseFiles gives names
        // relative to dataDir.
        for (const QString& name : databases)
            writer.addFile(genericNative(base / toNativeString(name)), bit7z::tstring());
        writer.setPassword(toNativeString(password));
        if (progress) {
            // The total arrives through its own callback, so it is held in a shared atomic that
            // both lambdas capture. Until the total arrives, progress sees 0 for it.
            auto total = std::make_shared<std::atomic<std::uint64_t>>(0);
            writer.setTotalCallback([total](std::uint64_t bytes) { *total = bytes; });
            writer.setProgressCallback([this, total](std::uint64_t done) {
                progress(done, *total);
                // Returning true lets the compression go on.
                return true;
            });
        }
        writer.compressTo(toNativeString(path));
        return true;
    } catch (const bit7z::BitException& error) {
        return fail(QString::fromStdString(error.what()), stage);
    } catch (const std::bad_alloc&) {
        return fail(QStringLiteral("内存不足"), stage);
    }
}

bool ArchivePacker::fail(const QString& reason, const QString& stage)
{
    // A non-empty stage is appended after a blank. The test and publish steps set lastError_
    // without going through here, so their messages lack this prefix.
    lastError_ = QStringLiteral("压缩失败: ") + reason + (stage.isEmpty() ? QString() : QLatin1Char(' ') + stage);
    return false;
}
