#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kKillRounds = 50;
constexpr useconds_t kKillPauseUs = 100000;

// The guard's whole life: it holds nothing of the client's (no terminal, no output pipe a test
// waits on), waits for the client's end and kills the group it led.
[[noreturn]] void guard(int clientGone, pid_t group)
{
    ::setpgid(0, 0);
    ::prctl(PR_SET_NAME, "rurirovove-grd", 0, 0, 0);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGQUIT, SIG_IGN);
    const int devNull = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd)
        ::dup2(devNull, fd);
    const long maxFd = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (maxFd > 0 ? maxFd : 1024); ++fd) {
        if (fd != clientGone)
            ::close(fd);
    }

    // The client never writes: the read returns when the kernel closes the client's end.
    for (;;) {
        char byte;
        const ssize_t got = ::read(clientGone, &byte, 1);
        if (got == 0 || (got < 0 && errno != EINTR))
            break;
    }
    // A helper may fork while the group is killed: again until nothing is left to signal, or only
    // zombies that the kernel has not handed to a reaper yet.
    for (int round = 0; round < kKillRounds && ::kill(-group, SIGKILL) == 0; ++round)
        ::usleep(kKillPauseUs);
    ::_exit(0);
}

} // namespace

void startProcessGuard()
{
    // A session leader already leads its group; anyone else starts one of its own, so that the
    // guard never reaches the processes of whoever started the client.
    if (::getpgrp() != ::getpid())
        ::setpgid(0, 0);
    const pid_t group = ::getpid();
    if (::getpgrp() != group)
        return;

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[1]);
        guard(fds[0], group);
    }
    ::close(fds[0]);
    if (child < 0)
        ::close(fds[1]);
    // The write end stays open for the client's whole life; close-on-exec keeps it from its children.
}

} // namespace platform
