/*
 * Finds, picks the user for, and starts the exam server. A running server is found by scanning
 * /proc for a comm equal to kServerName. The session user is the host's own effective user, or,
 * for a root host, the first non-root user logged in locally. startServer forks twice so the
 * server is not the host's child. The server's pid comes back over one pipe and any errno from
 * before its exec over a close-on-exec pipe. serverStaysUp then watches that pid for a second.
 */
#include "serverprocess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utmpx.h>

namespace {

std::optional<SessionUser> userFromPasswd(const passwd* entry)
{
    if (!entry)
        return std::nullopt;
    return SessionUser{entry->pw_uid, entry->pw_gid, entry->pw_name, entry->pw_dir};
}

// A login at a text console ("tty1") or a display (":0"); remote logins ("pts/3") do not sit
// at the exam room's screen.
bool isLocalLogin(const utmpx& entry)
{
    const std::string line(entry.ut_line, strnlen(entry.ut_line, sizeof entry.ut_line));
    // rfind(x, 0) matches only at position 0, so "tty1" and ":0" pass and "pts/3" does not.
    return line.rfind("tty", 0) == 0 || line.rfind(":", 0) == 0;
}

std::optional<SessionUser> localLoginUser()
{
    std::optional<SessionUser> found;
    setutxent();
    while (const utmpx* entry = getutxent()) {
        if (entry->ut_type != USER_PROCESS || !isLocalLogin(*entry))
            continue;
        const std::string name(entry->ut_user, strnlen(entry->ut_user, sizeof entry->ut_user));
        found = userFromPasswd(getpwnam(name.c_str()));
        // Root logins and names getpwnam cannot resolve are skipped and the scan goes on; with
        // root on tty1 and alice on :0, alice is returned.
        if (found && found->uid != 0)
            break;
        found.reset();
    }
    endutxent();
    return found;
}

// Runs in the detached grandchild: become the user, then the server. Failures go back as errno.
[[noreturn]] void execServer(const std::string& programDir, const SessionUser& user, int errorFd)
{
    int error = 0;
    // A host already running as the user skips the switch. Otherwise groups and gid change before
    // uid, since they can no longer be changed once root is given up; EPERM is used when errno was
    // left at 0.
    if (geteuid() != user.uid) {
        if (initgroups(user.name.c_str(), user.gid) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)
            error = errno ? errno : EPERM;
        setenv("HOME", user.home.c_str(), 1);
        setenv("USER", user.name.c_str(), 1);
        setenv("LOGNAME", user.name.c_str(), 1);
    }
    // Neither the real nor the effective uid may still be 0, so a root SessionUser or a switch
    // that kept root never reaches exec.
    if (error == 0 && (getuid() == 0 || geteuid() == 0))
        error = EPERM;
    if (error == 0) {
        // Capabilities given to the host (the unit's CAP_NET_ADMIN) stay with the host.
        prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
        umask(0002);
        std::signal(SIGPIPE, SIG_DFL);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (chdir(programDir.c_str()) == 0) {
            const std::string program = programDir + "/" + kServerName;
            execl(program.c_str(), kServerName, static_cast<char*>(nullptr));
        }
        error = errno;
    }
    (void)!write(errorFd, &error, sizeof error);
    _exit(127);
}

} // namespace

std::optional<RunningServer> findRunningServer()
{
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc)
        return std::nullopt;
    while (const dirent* entry = readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only names made entirely of digits are processes; strtol must consume the whole name.
        if (pid <= 0 || *end != '\0')
            continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        std::ifstream comm(dir + "/comm");
        std::string name;
        std::getline(comm, name);
        struct stat owner;
        // The owner is the uid of the /proc/<pid> directory; the first match in readdir order is
        // returned.
        if (name == kServerName && stat(dir.c_str(), &owner) == 0)
            return RunningServer{static_cast<pid_t>(pid), owner.st_uid};
    }
    return std::nullopt;
}

std::optional<SessionUser> sessionUser()
{
    // A non-root host always runs the server as itself, whether or not anyone is logged in
    // locally.
    if (geteuid() != 0)
        return userFromPasswd(getpwuid(geteuid()));
    return localLoginUser();
}

StartResult startServer(const std::string& programDir, const SessionUser& user)
{
    int errorPipe[2];
    int pidPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0)
        return {errno, 0};
    if (pipe2(pidPipe, O_CLOEXEC) != 0) {
        const int error = errno;
        close(errorPipe[0]);
        close(errorPipe[1]);
        return {error, 0};
    }
    const pid_t child = fork();
    if (child == 0) {
        // The intermediate child leaves at once, so the server is nobody's child but init's
        // and outlives the client that started the host.
        close(errorPipe[0]);
        close(pidPipe[0]);
        setsid();
        const pid_t server = fork();
        if (server == 0)
            execServer(programDir, user, errorPipe[1]);
        (void)!write(pidPipe[1], &server, sizeof server);
        // The grandchild's pid, or -1 when its fork failed, is already in the pipe before this
        // exit.
        _exit(server < 0 ? 1 : 0);
    }
    const int forkError = child < 0 ? errno : 0;
    close(errorPipe[1]);
    close(pidPipe[1]);
    StartResult result;
    if (child > 0) {
        int status = 0;
        // Once the intermediate child is reaped its pid write is complete; the errorPipe read then
        // blocks until the server execs or writes its errno, and a missing or non-positive pid
        // becomes ECHILD.
        waitpid(child, &status, 0);
        // The error pipe closes without a word once the server program runs (close-on-exec).
        if (read(pidPipe[0], &result.pid, sizeof result.pid) != sizeof result.pid || result.pid <= 0)
            result.error = ECHILD;
        else if (read(errorPipe[0], &result.error, sizeof result.error) != sizeof result.error)
            result.error = 0;
    } else {
        result.error = forkError;
    }
    close(errorPipe[0]);
    close(pidPipe[0]);
    return result;
}

bool serverStaysUp(pid_t pid)
{
    using namespace std::chrono;
    // About ten checks, 100 ms apart; a vanished stat file, state Z, or a second field other than
    // "(corvid)" ends the watch with false.
    const auto until = steady_clock::now() + milliseconds(1000);
    while (steady_clock::now() < until) {
        std::this_thread::sleep_for(milliseconds(100));
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pidField, name, state;
        // A zombie has ended; the number may not name another process yet, but check its name.
        if (!(stat >> pidField >> name >> state) || state == "Z" || name != std::string("(") + kServerName + ")")
            return false;
    }
    return true;
}
