/*
 * Reads a pidfd's pid from /proc/self/fdinfo, and keeps one held pidfd whose readability marks the
 * end of its process.
 */
#include "stophold.h"

#include <fstream>
#include <limits>
#include <poll.h>
#include <unistd.h>

pid_t pidOfPidfd(int pidfd)
{
    if (pidfd < 0)
        return 0;
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(pidfd));
    std::string key;
    long pid = 0;
    while (info >> key) {
        if (key == "Pid:" && info >> pid)
            return static_cast<pid_t>(pid);
        info.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

void StopHold::take(int pidfd, pid_t pid, const std::string& account)
{
    release();
    pidfd_ = pidfd;
    pid_ = pid;
    holder_ = "用户" + account + "的进程" + std::to_string(pid);
}

void StopHold::release()
{
    if (pidfd_ >= 0)
        close(pidfd_);
    pidfd_ = -1;
    pid_ = 0;
}

bool StopHold::held()
{
    pollfd ended{pidfd_, POLLIN, 0};
    // A zero timeout makes this a non-blocking check; a readable pidfd means the holder has
    // exited, so it is closed and the hold cleared.
    if (pidfd_ >= 0 && poll(&ended, 1, 0) == 1)
        release();
    return pidfd_ >= 0;
}
