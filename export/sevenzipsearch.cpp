/*
 * Loads 7-Zip's library. A configured path is tried alone; otherwise each candidate is tried in
 * order until one loads. Every failure is collected with its reason into the error text, and the
 * library's version is read on success.
 */
#include "sevenzipsearch.h"

#include "nativepath.h"

#include <bit7z/bitexception.hpp>

#include <QFileInfo>

namespace {

// Either library is set and problem is empty, or library is null and problem says why.
struct Attempt {
    std::unique_ptr<bit7z::Bit7zLibrary> library;
    QString problem; // empty when it loaded
};

Attempt tryLoad(const QString& path)
{
    // A bare name would be looked for along the loader's own search path.
    if (QFileInfo(path).isRelative())
        return {nullptr, QStringLiteral("不是绝对路径")};
    // The existence check comes first, so a missing file gets a plain reason instead of the
    // loader's.
    if (!QFileInfo::exists(path))
        return {nullptr, QStringLiteral("不存在")};
    try {
        return {std::make_unique<bit7z::Bit7zLibrary>(toNativeString(path)), QString()};
    } catch (const bit7z::BitException& error) {
        // Only the library's own exception is turned into a reason; any other exception leaves
        // load.
        return {nullptr, QString::fromStdString(error.what())};
    }
}

SevenZipSearch::Found found(std::unique_ptr<bit7z::Bit7zLibrary> library, const QString& path)
{
    const QString version = QString::fromStdString(library->version());
    return {std::move(library), path, version, QString()};
}

} // namespace

SevenZipSearch::SevenZipSearch(const QString& configured, const QStringList& candidates)
    : configured(configured), configuredBy(QString::fromLatin1(kEnvironmentVariable)), candidates(candidates)
{
}

SevenZipSearch::Found SevenZipSearch::load() const
{
    // A non-empty configured path means the candidates are never looked at.
    if (!configured.isEmpty())
        return loadConfigured();
    QStringList tried;
    for (const QString& path : candidates) {
        Attempt attempt = tryLoad(path);
        if (attempt.library)
            return found(std::move(attempt.library), path);
        // Each failure adds an entry such as "/usr/lib/7zip/7z.so（不存在）".
        tried << QStringLiteral("%1（%2）").arg(path, attempt.problem);
    }
    Found none;
    none.error = QStringLiteral("找不到可用的 7-Zip 库，已查找: ") + tried.join(QStringLiteral("；"));
    return none;
}

SevenZipSearch::Found SevenZipSearch::loadConfigured() const
{
    Attempt attempt = tryLoad(configured);
    if (attempt.library)
        return found(std::move(attempt.library), configured);
    Found none;
    none.error = QStringLiteral("%1 指定的 7-Zip 库 %2 不可用: %3").arg(configuredBy, configured, attempt.problem);
    return none;
}
