// The exam server "corvid" as the host sees it: found by process name among every user's
// processes (as the Windows host finds corvid.exe), and started detached from the program
// directory under the session's user.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

inline constexpr char kServerName[] = "corvid";

struct RunningServer {
    pid_t pid;
    uid_t uid;
};
// A process whose name is exactly "corvid" (letter case counts), whoever runs it.
std::optional<RunningServer> findRunningServer();

struct SessionUser {
    uid_t uid;
    gid_t gid;
    std::string name;
    std::string home;
};
// The user the exam server runs as: the host's own user; for a host running as root, the user
// logged in at a console or display. Never root: without such a user there is none.
std::optional<SessionUser> sessionUser();

struct StartResult {
    int error = 0;  // errno of the failed step; 0 once the program runs
    pid_t pid = 0;
};
// Starts programDir/corvid in programDir as `user`, in a session of its own, and returns once the
// program runs or could not be started. The server shares what it writes with the program
// directory's group and holds none of the host's capabilities.
StartResult startServer(const std::string& programDir, const SessionUser& user);

// True while the process still runs as the exam server after `pid` was started: a server that
// cannot open its data ends within moments.
bool serverStaysUp(pid_t pid);
