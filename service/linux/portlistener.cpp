#include "portlistener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kBacklog = 128;
constexpr int kFirstInheritedFd = 3;

// The listening socket of `port` that systemd passed to this very process, or -1. The variables go,
// so that corvid never mistakes them for its own.
int passedDown(std::uint16_t port)
{
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    const bool forUs = pid && fds && std::strtol(pid, nullptr, 10) == getpid() && std::strcmp(fds, "1") == 0;
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    if (!forUs)
        return -1;
    int listening = 0;
    socklen_t length = sizeof listening;
    sockaddr_in address{};
    socklen_t addressLength = sizeof address;
    if (getsockopt(kFirstInheritedFd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening ||
        getsockname(kFirstInheritedFd, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0 ||
        address.sin_family != AF_INET || ntohs(address.sin_port) != port)
        return -1;
    fcntl(kFirstInheritedFd, F_SETFD, FD_CLOEXEC);
    return kFirstInheritedFd;
}

} // namespace

PortListener::~PortListener()
{
    if (fd_ >= 0)
        close(fd_);
}

int PortListener::ensureListening()
{
    if (fd_ < 0)
        fd_ = passedDown(port_);
    if (fd_ < 0) {
        const int error = bound();
        if (error != 0)
            return error;
    }
    // listen() again on a listening socket only sets its queue; on one a server shut down it
    // makes it listen again, on the same port it never gave up.
    return ::listen(fd_, kBacklog) == 0 ? 0 : errno;
}

int PortListener::bound()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    // Connections of an earlier server in TIME_WAIT must not keep the port from the service;
    // without SO_REUSEPORT no other account's socket can share it.
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close(fd);
        return error;
    }
    fd_ = fd;
    return 0;
}
