/*
 * Writes time-stamped lines to a log file: the constructor truncates it, forService appends
 * through a descriptor opened without following links and kept only for a regular file, and line
 * formats, writes and flushes each entry.
 */
#include "harborlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string formatLogTimestamp(const std::tm& local)
{
    char text[128] = {};
    // tm_year counts from 1900 and tm_mon from 0, hence the additions.
    std::snprintf(text, sizeof text, "%d-%d-%d T %d:%d:%d ", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

HarborLog::HarborLog(const std::string& path) : file_(std::fopen(path.c_str(), "wb+")) {}

HarborLog HarborLog::forService(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd < 0)
        return HarborLog(static_cast<std::FILE*>(nullptr));
    struct stat info;
    // A FIFO or device at the name is refused: its descriptor is closed and the log stays shut.
    std::FILE* file = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? fdopen(fd, "ab") : nullptr;
    if (!file)
        close(fd);
    return HarborLog(file);
}

void HarborLog::line(const std::string& text)
{
    if (!file_)
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string whole = formatLogTimestamp(local) + text + "\r\n";
    std::fwrite(whole.data(), 1, whole.size(), file_.get());
    std::fflush(file_.get());
}
