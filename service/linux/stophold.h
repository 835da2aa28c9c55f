// A stop of the exam server that belongs to a live process (the client exporting, or whoever ran
// stop.bat), known by a pidfd the process's control request carried: the server stays stopped while
// that process runs. The pidfd becomes readable when the process ends, which the service polls
// beside its control channel, so a holder killed with -9 is noticed at once.
#pragma once

#include <string>
#include <sys/types.h>

// The pid a pidfd names (its fdinfo's "Pid:"); 0 when the descriptor is none or no pidfd, -1 when
// its process has ended and been reaped.
pid_t pidOfPidfd(int pidfd);

class StopHold {
public:
    StopHold() = default;
    ~StopHold() { release(); }

    StopHold(const StopHold&) = delete;
    StopHold& operator=(const StopHold&) = delete;

    // Takes over the pidfd of process `pid`, run by `account`.
    void take(int pidfd, pid_t pid, const std::string& account);
    void release();
    // True while the holder runs; a holder that has ended is let go.
    bool held();

    // -1 while nothing is held: poll() skips it.
    int fd() const { return pidfd_; }
    pid_t pid() const { return pid_; }
    // "用户<account>的进程<pid>", for the log and the replies.
    const std::string& holder() const { return holder_; }

private:
    int pidfd_ = -1;
    pid_t pid_ = 0;
    std::string holder_;
};
