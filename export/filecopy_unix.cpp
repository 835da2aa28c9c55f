/*
 * Linux side of the snapshot copy, on raw system calls. Stamps come from lstat, fstatat or fstat
 * through stampOf. copyExamFile opens the source without following links, checks the opened file
 * itself, records its stamp, creates the target exclusively, clones or copies the bytes, sets mode
 * and times through the descriptor, and unlinks the target on any failure. systemError reads
 * errno, so it must follow the failing call before anything else can change errno.
 */
#include "filecopy.h"

#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(const QString& what, const std::filesystem::path& path)
{
    return QStringLiteral("%1 %2: %3")
        .arg(what, QString::fromStdString(path.native()), QString::fromLocal8Bit(std::strerror(errno)));
}

// copy_file_range stays in the kernel (and may share blocks itself); sendfile serves where it is
// refused, as between file systems on older kernels.
bool copyContents(int from, int to, off_t size)
{
    off_t copied = 0;
    bool useRange = true;
    while (copied < size) {
        // Null offsets use and advance both descriptors' file positions, so after a short count,
        // or after falling back to sendfile, the next call carries on where the last stopped.
        ssize_t count = useRange ? copy_file_range(from, nullptr, to, nullptr, static_cast<size_t>(size - copied), 0)
                                 : sendfile(to, from, nullptr, static_cast<size_t>(size - copied));
        if (count < 0 && errno == EINTR)
            continue;
        // Only these refusals switch to sendfile; any other error ends the copy as a failure.
        if (count < 0 && useRange && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            useRange = false;
            continue;
        }
        // Zero before size bytes means the source ended early; ENODATA tells copyExamFile to
        // report SourceChanged.
        if (count == 0)
            errno = ENODATA; // the file shrank while it was copied: no consistent copy
        if (count <= 0)
            return false;
        copied += count;
    }
    return true;
}

std::int64_t nanoseconds(const timespec& time)
{
    // 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileStamp stampOf(const struct stat& status)
{
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::uint64_t>(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

} // namespace

bool readFileStamp(const std::filesystem::path& path, FileStamp& stamp, QString& error)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        error = systemError(QStringLiteral("无法读取文件信息"), path);
        return false;
    }
    stamp = stampOf(status);
    return true;
}

bool listFolder(const std::filesystem::path& folder, std::vector<FolderEntry>& entries, QString& error)
{
    entries.clear();
    const int handle = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success fdopendir owns handle and closedir closes it; only on failure is handle closed
    // here.
    DIR* const stream = handle < 0 ? nullptr : fdopendir(handle);
    if (!stream) {
        error = systemError(QStringLiteral("无法读取目录"), folder);
        if (handle >= 0)
            close(handle);
        return false;
    }
    const auto closeStream = qScopeGuard([stream] { closedir(stream); });
    // readdir returns null both at the end and on error, so errno is cleared before each call to
    // tell them apart.
    errno = 0;
    while (const dirent* entry = readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat status {};
        if (fstatat(handle, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            error = systemError(QStringLiteral("无法读取文件信息"), folder / entry->d_name);
            // Any entry that cannot be read fails the whole listing; entries then holds only what
            // came before it.
            return false;
        }
        const FolderEntry::Kind kind = S_ISREG(status.st_mode)   ? FolderEntry::Kind::File
                                       : S_ISDIR(status.st_mode) ? FolderEntry::Kind::Folder
                                       : S_ISLNK(status.st_mode) ? FolderEntry::Kind::Link
                                                                 : FolderEntry::Kind::Other;
        entries.push_back({entry->d_name, kind, stampOf(status)});
        errno = 0;
    }
    if (errno != 0) {
        error = systemError(QStringLiteral("无法读取目录"), folder);
        return false;
    }
    return true;
}

FileCopy copyExamFile(const std::filesystem::path& source, const std::filesystem::path& target, FileStamp& stamp,
                      QString& error)
{
    // O_NOFOLLOW makes a link fail with ELOOP; O_NONBLOCK stops open from waiting on a FIFO put in
    // the file's place.
    const int input = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (input < 0) {
        error = systemError(QStringLiteral("无法打开文件"), source);
        // Gone, or swapped for a link since it was listed.
        return errno == ENOENT || errno == ELOOP ? FileCopy::SourceChanged : FileCopy::Failed;
    }
    const auto closeInput = qScopeGuard([input] { close(input); });
    struct stat status {};
    // fstat on the descriptor describes the file actually opened, not whatever the path names by
    // now.
    if (fstat(input, &status) != 0) {
        error = systemError(QStringLiteral("无法读取文件信息"), source);
        return FileCopy::Failed;
    }
    if (!S_ISREG(status.st_mode)) {
        error = QStringLiteral("不是普通文件: %1").arg(QString::fromStdString(source.native()));
        return FileCopy::SourceChanged;
    }
    stamp = stampOf(status);
    // O_EXCL fails if the target exists; 0600 holds until fchmod sets the source's bits.
    const int output = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (output < 0) {
        error = systemError(QStringLiteral("无法创建文件"), target);
        return FileCopy::Failed;
    }
    // If the reflink is refused, copyContents copies the bytes; its own errno then replaces the
    // ioctl's.
    bool ok = ioctl(output, FICLONE, input) == 0 || copyContents(input, output, status.st_size);
    // Taken now, before fchmod, futimens or close can change errno.
    const bool shrank = !ok && errno == ENODATA;
    const timespec times[2] = {status.st_atim, status.st_mtim};
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
    ok = ok && fchmod(output, status.st_mode & 07777) == 0 && futimens(output, times) == 0;
    if (!ok)
        error = systemError(QStringLiteral("复制文件失败"), source);
    // A close error counts only when nothing failed before, so the first error's message is kept.
    if (close(output) != 0 && ok) {
        error = systemError(QStringLiteral("复制文件失败"), target);
        ok = false;
    }
    if (ok)
        return FileCopy::Copied;
    unlink(target.c_str());
    return shrank ? FileCopy::SourceChanged : FileCopy::Failed;
}

bool copyFolderAttributes(const std::filesystem::path& source, const std::filesystem::path& target, QString& error)
{
    struct stat status {};
    // stat, unlike readFileStamp, follows a link to take the folder's own attributes.
    if (stat(source.c_str(), &status) != 0) {
        error = systemError(QStringLiteral("无法读取文件信息"), source);
        return false;
    }
    const timespec times[2] = {status.st_atim, status.st_mtim};
    if (chmod(target.c_str(), status.st_mode & 07777) != 0 || utimensat(AT_FDCWD, target.c_str(), times, 0) != 0) {
        error = systemError(QStringLiteral("无法设置目录属性"), target);
        return false;
    }
    return true;
}
