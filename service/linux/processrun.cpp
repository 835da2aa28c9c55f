#include "processrun.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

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

// In the child: standard input from `input`, output to /dev/null, then the program; on failure
// its errno goes back through the close-on-exec pipe.
[[noreturn]] void execChild(const std::vector<std::string>& argv, int inputFd, int errorFd)
{
    dup2(inputFd, STDIN_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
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

} // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input,
                         std::chrono::milliseconds limit)
{
    ProcessResult result;
    int inputPipe[2];
    int errorPipe[2];
    if (argv.empty() || pipe2(inputPipe, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    Fd inputRead{inputPipe[0]}, inputWrite{inputPipe[1]};
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    Fd errorRead{errorPipe[0]}, errorWrite{errorPipe[1]};

    const pid_t pid = fork();
    if (pid < 0) {
        result.error = errno;
        return result;
    }
    if (pid == 0)
        execChild(argv, inputRead.fd, errorWrite.fd);

    inputRead.reset();
    errorWrite.reset();
    // The input is small (a rule set); a program that does not read it gets a broken pipe, not us.
    std::signal(SIGPIPE, SIG_IGN);
    (void)!write(inputWrite.fd, input.data(), input.size());
    inputWrite.reset();

    int execError = 0;
    const bool execFailed = read(errorRead.fd, &execError, sizeof execError) == sizeof execError;

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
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
