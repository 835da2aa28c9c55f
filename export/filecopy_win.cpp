#include "filecopy.h"

#include <QFile>

bool copyExamFile(const std::filesystem::path& source, const std::filesystem::path& target, QString& error)
{
    // CopyFileW underneath: contents, attributes and times; an existing target is refused.
    QFile file(QString::fromStdWString(source.native()));
    if (file.copy(QString::fromStdWString(target.native())))
        return true;
    error = QStringLiteral("复制文件失败 %1: %2").arg(file.fileName(), file.errorString());
    return false;
}

bool copyFolderAttributes(const std::filesystem::path&, const std::filesystem::path&, QString&)
{
    // Folder times are not kept in a Windows snapshot; the archive's folder entries then carry the
    // time of the copy.
    return true;
}
