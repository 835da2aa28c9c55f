#include "supervisor.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::uint16_t kServerPort = 3127;
constexpr std::chrono::seconds kFirstPause(1);
constexpr std::chrono::seconds kLongestPause(60);
// A server that ran this long before it died is not dying at start: its next pause is the first.
constexpr std::chrono::seconds kSteadyRun(60);
constexpr std::chrono::seconds kStopLimit(10);

// In the child: the server's own session, the data directory, nothing of the host's but its user.
[[noreturn]] void execServer(const std::string& program, const std::string& dataDir, int errorFd)
{
    setsid();
    // A host that dies takes its server with it; the next host starts a fresh one.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    umask(0007);
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (chdir(dataDir.c_str()) == 0)
        execl(program.c_str(), "corvid", static_cast<char*>(nullptr));
    const int error = errno;
    (void)!write(errorFd, &error, sizeof error);
    _exit(127);
}

bool portAnswers()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kServerPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool answered = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answered;
}

std::string howItEnded(int status)
{
    if (WIFSIGNALED(status))
        return "信号" + std::to_string(WTERMSIG(status));
    return "退出码" + std::to_string(WEXITSTATUS(status));
}

} // namespace

ServerSupervisor::ServerSupervisor(std::string program, std::string dataDir, HarborLog& log)
    : program_(std::move(program)), dataDir_(std::move(dataDir)), log_(log)
{
}

ServerSupervisor::~ServerSupervisor()
{
    stopAndWait();
}

void ServerSupervisor::keepRunning()
{
    wanted_ = true;
    pause_ = kFirstPause;
    if (pid_ == 0)
        start();
}

bool ServerSupervisor::waitUntilReady(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (reap(false) || pid_ == 0)
            return false;
        if (portAnswers())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void ServerSupervisor::stopAndWait()
{
    wanted_ = false;
    if (pid_ == 0)
        return;
    const pid_t stopping = pid_;
    kill(stopping, SIGTERM);
    const auto deadline = Clock::now() + kStopLimit;
    while (!reap(false)) {
        if (Clock::now() >= deadline) {
            kill(stopping, SIGKILL);
            reap(true);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    log_.line("corvid已停止（进程" + std::to_string(stopping) + "）");
}

void ServerSupervisor::tick()
{
    reap(false);
    if (wanted_ && pid_ == 0 && Clock::now() >= nextStart_)
        start();
}

// True when the server has ended (and is reaped); an unasked end is logged and its restart planned.
bool ServerSupervisor::reap(bool wait)
{
    if (pid_ == 0)
        return true;
    int status = 0;
    const pid_t ended = waitpid(pid_, &status, wait ? 0 : WNOHANG);
    if (ended != pid_)
        return false;
    const pid_t died = pid_;
    pid_ = 0;
    if (!wanted_)
        return true;
    if (Clock::now() - startedAt_ >= kSteadyRun)
        pause_ = kFirstPause;
    nextStart_ = Clock::now() + pause_;
    log_.line("corvid（进程" + std::to_string(died) + "）意外退出（" + howItEnded(status) + "），" +
              std::to_string(pause_.count()) + "秒后重新运行!");
    pause_ = std::min(pause_ * 2, kLongestPause);
    return true;
}

void ServerSupervisor::start()
{
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        lastError_ = std::strerror(errno);
        log_.line("启动corvid失败, 错误码：" + std::to_string(errno));
        nextStart_ = Clock::now() + pause_;
        return;
    }
    const pid_t child = fork();
    if (child == 0)
        execServer(program_, dataDir_, errorPipe[1]);
    close(errorPipe[1]);
    int error = child < 0 ? errno : 0;
    if (child > 0 && read(errorPipe[0], &error, sizeof error) != sizeof error)
        error = 0;
    close(errorPipe[0]);
    if (child > 0 && error != 0)
        waitpid(child, nullptr, 0);
    if (error != 0) {
        lastError_ = std::strerror(error);
        log_.line("启动corvid失败, 错误码：" + std::to_string(error));
        nextStart_ = Clock::now() + pause_;
        pause_ = std::min(pause_ * 2, kLongestPause);
        return;
    }
    pid_ = child;
    startedAt_ = Clock::now();
    lastError_.clear();
    log_.line("启动corvid成功!（进程" + std::to_string(pid_) + "）");
}
