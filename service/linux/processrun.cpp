/*
 * Runs a program directly through fork and execv, with three close-on-exec pipes for its input,
 * its output and the exec result. The parent writes all the input and closes that pipe, then
 * blocks until the exec succeeds or reports its errno. It then reads the output and reaps the
 * child, both against one deadline, and kills the child when the deadline passes.
 */
#include "processrun.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Closes its descriptor on destruction, so every early return in runProcess closes the pipes
// already opened.
struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

struct Pipe {
    Fd read, write;
    bool open()
    {
        int ends[2];
        // Close-on-exec does not affect the child's dup2 copies on standard input and output, but
        // the error pipe's write end closes when exec succeeds, and that tells the parent the
        // program started.
        if (pipe2(ends, O_CLOEXEC) != 0)
            return false;
        read.fd = ends[0];
        write.fd = ends[1];
        return true;
    }
};

// In the child: standard input and output are the pipes, errors go to /dev/null, then the
// program; on failure its errno goes back through the close-on-exec error pipe.
[[noreturn]] void execChild(const std::vector<std::string>& argv, int inputFd, int outputFd, int errorFd)
{
    dup2(inputFd, STDIN_FILENO);
    dup2(outputFd, STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    const int error = errno;
    (void)!write(errorFd, &error, sizeof error);
    _exit(127);
}

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped to 0, because a negative poll timeout would mean waiting forever.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads until the program closes its output; false when the deadline comes first.
bool readAll(int fd, std::string& output, Clock::time_point deadline)
{
    char buffer[4096];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, millisecondsUntil(deadline));
        if (polled == 0)
            return false;
        if (polled < 0 && errno == EINTR)
            continue;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file, or a read error other than EINTR, both count as the output having ended.
        if (got <= 0)
            return true;
        output.append(buffer, static_cast<size_t>(got));
    }
}

} // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input,
                         std::chrono::milliseconds limit)
{
    ProcessResult result;
    Pipe inputPipe, outputPipe, errorPipe;
    if (argv.empty() || !inputPipe.open() || !outputPipe.open() || !errorPipe.open()) {
        result.error = errno;
        return result;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        result.error = errno;
        return result;
    }
    if (pid == 0)
        execChild(argv, inputPipe.read.fd, outputPipe.write.fd, errorPipe.write.fd);

    // Without closing the child's ends here, the output pipe would never reach end of file and the
    // error-pipe read would block even after a successful exec.
    inputPipe.read.reset();
    outputPipe.write.reset();
    errorPipe.write.reset();
    // The input is small (a rule set); a program that does not read it gets a broken pipe, not us.
    std::signal(SIGPIPE, SIG_IGN);
    (void)!write(inputPipe.write.fd, input.data(), input.size());
    inputPipe.write.reset();

    int execError = 0;
    // Blocks until exec closes the write end (read returns 0) or the child writes its errno; only
    // a full int counts as a failed exec.
    const bool execFailed = read(errorPipe.read.fd, &execError, sizeof execError) == sizeof execError;

    const auto deadline = Clock::now() + limit;
    const bool outputEnded = readAll(outputPipe.read.fd, result.output, deadline);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        // Output still open at the deadline kills the child at once; otherwise the child is
        // checked every 20 ms until that same deadline.
        if (!outputEnded || Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.outcome = ProcessResult::Outcome::TimedOut;
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (execFailed) {
        result.error = execError;
    } else if (WIFEXITED(status)) {
        result.outcome = ProcessResult::Outcome::Exited;
        result.exitCode = WEXITSTATUS(status);
    } else {
        result.outcome = ProcessResult::Outcome::Crashed;
    }
    return result;
}
