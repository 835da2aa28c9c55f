// corvid: the stand-in local exam server. Its working directory is its data directory
// (exam.db, uploads/, logs/, corvid.pid); the demo exam application lies beside the executable.
// A service that holds 127.0.0.1:3127 for its whole life hands its listening socket down the way
// systemd does (LISTEN_PID, LISTEN_FDS, the socket at descriptor 3); otherwise corvid binds the port.

#include "examserver.h"
#include "examstore.h"
#include "serveroptions.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int serverPort = 3127;
const char* const pidFileName = "corvid.pid";

std::string webRootBesideExecutable()
{
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return (executable.parent_path() / "webapp").string();
}

bool writePidFile()
{
    const std::string temporary = std::string(pidFileName) + ".tmp";
    {
        std::ofstream file(temporary, std::ios::trunc);
        file << getpid() << '\n';
        if (!file.flush()) return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, pidFileName, error);
    return !error;
}

// Removes the pid file only while it still names this process: a newer server may own it.
void removeOwnPidFile()
{
    std::ifstream file(pidFileName);
    long pid = 0;
    if (file >> pid && pid == getpid()) {
        file.close();
        std::filesystem::remove(pidFileName);
    }
}

constexpr int firstInheritedFd = 3;

// The listening socket handed down for this very process, or -1 when there is none. The variables
// are removed so that nothing corvid starts mistakes them for its own.
int inheritedListener(std::string& error)
{
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    const bool forUs = pid && fds && std::strtol(pid, nullptr, 10) == getpid();
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    if (!forUs) return -1;
    int listening = 0;
    socklen_t length = sizeof listening;
    if (std::strtol(fds, nullptr, 10) != 1 ||
        getsockopt(firstInheritedFd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening) {
        error = "继承的监听套接字不可用 (LISTEN_FDS=" + std::string(fds) + ")";
        return -1;
    }
    fcntl(firstInheritedFd, F_SETFD, FD_CLOEXEC);
    return firstInheritedFd;
}

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

int main(int argc, char** argv)
{
    const ParsedOptions parsed = parseServerOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.helpRequested) {
        std::cout << serverUsage();
        return 0;
    }
    if (!parsed.error.empty()) {
        std::cerr << "corvid: " << parsed.error << '\n' << serverUsage();
        return 2;
    }

    // A client that gives up on a withheld reply must not kill the server with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // Stop signals are taken by one thread with sigwait, so the pool threads never see them.
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    ExamStore store;
    const std::string storeError = store.open("exam.db");
    if (!storeError.empty()) {
        std::cerr << "corvid: " << storeError << '\n';
        return 1;
    }
    std::string inheritError;
    const int listener = inheritedListener(inheritError);
    if (!inheritError.empty()) {
        std::cerr << "corvid: " << inheritError << '\n';
        return 1;
    }
    ExamServer server(parsed.options, store, webRootBesideExecutable());
    if (listener >= 0) {
        server.adopt(listener);
    } else if (!server.bind(serverPort)) {
        std::cerr << "corvid: 无法监听 127.0.0.1:" << serverPort << "，端口可能已被占用\n";
        return 1;
    }
    if (!writePidFile()) std::cerr << "corvid: 无法写入 " << pidFileName << '\n';

    std::thread([&server, signals] {
        int received = 0;
        sigwait(&signals, &received);
        server.stop();
    }).detach();

    std::cout << "corvid: 正在监听 http://127.0.0.1:" << serverPort << "/" << std::endl;
    server.serve();
    removeOwnPidFile();
    return 0;
}
