#include "portlistener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kBacklog = 128;

} // namespace

PortListener::~PortListener()
{
    if (fd_ >= 0)
        close(fd_);
}

int PortListener::ensureListening()
{
    if (fd_ < 0) {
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
    }
    // listen() again on a listening socket only sets its queue; on one a server shut down it
    // makes it listen again, on the same port it never gave up.
    return ::listen(fd_, kBacklog) == 0 ? 0 : errno;
}
