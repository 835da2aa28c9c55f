#include "supervisor.h"

#include "portowner.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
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
// A port held by another program is tried this often: the server is back soon after it is free.
constexpr std::chrono::milliseconds kPortRetry(500);
// Where a server finds the listening socket handed down to it, as systemd hands sockets down.
constexpr int kFirstInheritedFd = 3;

// In the child: the listening socket at descriptor 3, named by LISTEN_PID and LISTEN_FDS.
void handDown(int listener, int& errorFd)
{
    if (errorFd == kFirstInheritedFd)
        errorFd = fcntl(errorFd, F_DUPFD_CLOEXEC, kFirstInheritedFd + 1);
    if (listener == kFirstInheritedFd)
        fcntl(listener, F_SETFD, 0);
    else
        dup2(listener, kFirstInheritedFd);
    setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
    setenv("LISTEN_FDS", "1", 1);
    unsetenv("LISTEN_FDNAMES");
}

// In the child: the server's own session, the data directory, nothing of the host's but its user
// and the listening socket.
[[noreturn]] void execServer(const std::string& program, const std::string& dataDir, int listener, int errorFd)
{
    handDown(listener, errorFd);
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

// The held socket takes every connection into its queue, server or not: only a reply shows that
// the server has taken it.
bool serverAnswers(std::chrono::milliseconds limit)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kServerPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    static const char probe[] = "HEAD / HTTP/1.0\r\n\r\n";
    bool answered = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    send(fd, probe, sizeof probe - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof probe - 1);
    if (answered) {
        pollfd ready{fd, POLLIN, 0};
        char byte;
        answered = poll(&ready, 1, static_cast<int>(limit.count())) == 1 && recv(fd, &byte, 1, 0) == 1;
    }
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
    : program_(std::move(program)), dataDir_(std::move(dataDir)), log_(log), listener_(kServerPort)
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
        if (serverAnswers(std::chrono::milliseconds(500)))
            return true;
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

// True once the listening socket is the service's; otherwise the holder is logged when it changes.
bool ServerSupervisor::claimPort()
{
    const int error = listener_.ensureListening();
    if (error == 0) {
        if (!portHolder_.empty())
            log_.line("端口" + std::to_string(kServerPort) + "已不再被" + portHolder_ + "占用");
        portHolder_.clear();
        return true;
    }
    const auto owner = portowner::listenerOwner(kServerPort);
    const std::string holder = owner ? "用户" + portowner::accountName(*owner) : "其他程序";
    if (holder != portHolder_)
        log_.line("端口" + std::to_string(kServerPort) + "被" + holder + "占用（" + std::strerror(error) +
                  "），等它释放后运行corvid!");
    portHolder_ = holder;
    lastError_ = "端口" + std::to_string(kServerPort) + "被" + holder + "占用";
    nextStart_ = Clock::now() + kPortRetry;
    return false;
}

void ServerSupervisor::start()
{
    if (!claimPort())
        return;
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        lastError_ = std::strerror(errno);
        log_.line("启动corvid失败, 错误码：" + std::to_string(errno));
        nextStart_ = Clock::now() + pause_;
        return;
    }
    const pid_t child = fork();
    if (child == 0)
        execServer(program_, dataDir_, listener_.fd(), errorPipe[1]);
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
