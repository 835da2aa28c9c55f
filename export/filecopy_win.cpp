#include "filecopy.h"

#include <QFile>

bool copyExamFile(const QString& source, const QString& target, QString& error)
{
    // CopyFileW underneath: contents, attributes and times; an existing target is refused.
    QFile file(source);
    if (file.copy(target))
        return true;
    error = QStringLiteral("复制文件失败 %1: %2").arg(source, file.errorString());
    return false;
}

bool copyFolderAttributes(const QString&, const QString&, QString&)
{
    // Folder times are not kept in a Windows snapshot; the archive's folder entries then carry the
    // time of the copy.
    return true;
}
