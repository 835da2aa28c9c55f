// The Qt side of the Win32 copy: compiled by the tests with mingw-w64 against the host's Qt headers
// (tests/win32), never linked there, as Qt for Windows cannot be had where we build; the Win32
// calls themselves are in nativefile_win.cpp, which the tests run under Wine.
#include "filecopy.h"

#include "nativefile.h"

namespace {

std::wstring win32Path(std::filesystem::path path)
{
    return path.make_preferred().native();
}

} // namespace

bool copyExamFile(const std::filesystem::path& source, const std::filesystem::path& target, QString& error)
{
    const DWORD failure = nativefile::copyNewFile(win32Path(source), win32Path(target));
    if (failure == ERROR_SUCCESS)
        return true;
    error = QStringLiteral("复制文件失败 %1: %2")
                .arg(QString::fromStdWString(source.native()), QString::fromStdWString(nativefile::errorText(failure)));
    return false;
}

bool copyFolderAttributes(const std::filesystem::path&, const std::filesystem::path&, QString&)
{
    // Folder times are not kept in a Windows snapshot; the archive's folder entries then carry the
    // time of the copy.
    return true;
}
