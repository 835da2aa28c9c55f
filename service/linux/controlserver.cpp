/*
 * Serves the control socket: listen binds a non-blocking Unix stream socket at path_, and each
 * serveOne call accepts one connection, checks the peer's credentials, reads one newline-ended
 * request within the time limit and hands it to the handler, whose reply line goes back. Refused
 * or unusable requests raise a notice and get an error line. A descriptor sent with the request
 * lands in peer.holder, and PassedDescriptor closes it after the reply unless the handler took it
 * and set -1.
 */
#include "controlserver.h"

#include "controlchannel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The longest command is a few letters; anything longer is not a request.
constexpr size_t kMaxRequest = 64;
// A peer that connects and says nothing holds the service this long at most.
constexpr std::chrono::seconds kRequestLimit(2);

// Closes the accepted socket on every return path of serveOne.
struct Connection {
    int fd;
    ~Connection() { close(fd); }
};

// Holds a reference, so it sees the handler setting peer.holder to -1 and then leaves the
// descriptor open.
struct PassedDescriptor {
    int& fd;
    ~PassedDescriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

std::string nameOf(uid_t uid)
{
    const passwd* entry = getpwuid(uid);
    return entry ? entry->pw_name : std::to_string(uid);
}

// MSG_NOSIGNAL keeps a peer that has already gone from raising SIGPIPE in the service; a failed or
// short send is ignored.
void reply(int fd, const std::string& line)
{
    (void)!send(fd, line.data(), line.size(), MSG_NOSIGNAL);
}

enum class Read { Line, TooLong, Incomplete };

// Keeps the first descriptor a message carries; closes any other, so none leaks into the service.
void takeDescriptors(msghdr& message, int& kept)
{
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        // The payload length divided by the size of an int; two descriptors on 64-bit Linux give
        // cmsg_len 24, CMSG_LEN(0) 16, so count 2.
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            if (kept < 0)
                kept = fd;
            else
                close(fd);
        }
    }
}

ssize_t receive(int fd, char* buffer, size_t size, int& passed)
{
    iovec data{buffer, size};
    // Room for up to four descriptors in one message.
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_CMSG_CLOEXEC marks the received descriptors close-on-exec, so a kept one never passes
    // into a program the service starts.
    const ssize_t got = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    if (got >= 0)
        takeDescriptors(message, passed);
    return got;
}

Read readRequest(int fd, std::string& request, int& passed)
{
    // The deadline is fixed once, so a peer sending a byte at a time still gets no more than
    // kRequestLimit in all.
    const auto deadline = Clock::now() + kRequestLimit;
    char buffer[kMaxRequest + 1];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, left > 0 ? static_cast<int>(left) : 0);
        if (polled < 0 && errno == EINTR)
            continue;
        // Zero is the timeout, so both a silent peer and a poll failure end as Incomplete.
        if (polled <= 0)
            return Read::Incomplete;
        const ssize_t got = receive(fd, buffer, sizeof buffer, passed);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero bytes means the peer closed before sending a newline.
        if (got <= 0)
            return Read::Incomplete;
        request.append(buffer, static_cast<size_t>(got));
        const auto end = request.find('\n');
        // "stop\n" gives end 4 and the request "stop"; any bytes after the newline are dropped by
        // the resize.
        if (end != std::string::npos && end <= kMaxRequest) {
            request.resize(end);
            return Read::Line;
        }
        // No newline within the first 65 bytes: e.g. 65 bytes without one is TooLong.
        if (request.size() > kMaxRequest)
            return Read::TooLong;
    }
}

} // namespace

ControlServer::ControlServer(std::string path, gid_t staffGroup, Handler handler, Notice notice)
    : path_(std::move(path)), staffGroup_(staffGroup), handler_(std::move(handler)), notice_(std::move(notice))
{
}

ControlServer::~ControlServer()
{
    // fd_ is -1 after a failed listen, so the destructor unlinks only a socket this object bound.
    if (fd_ >= 0) {
        close(fd_);
        unlink(path_.c_str());
    }
}

bool ControlServer::listen()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero, so a path filling it exactly is refused.
    if (path_.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0)
        return false;
    // Only a socket left by an earlier run is replaced, never another file.
    struct stat old;
    if (lstat(path_.c_str(), &old) == 0 && S_ISSOCK(old.st_mode))
        unlink(path_.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || chmod(path_.c_str(), 0660) != 0 ||
        ::listen(fd_, 16) != 0) {
        // close may change errno; the failing call's code is restored for the caller.
        const int error = errno;
        close(fd_);
        fd_ = -1;
        errno = error;
        return false;
    }
    return true;
}

bool ControlServer::mayControl(int connection, ControlPeer& peer) const
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    peer.uid = credentials.uid;
    peer.name = nameOf(credentials.uid);
    // Root, the service's own effective user, or a peer whose primary group is the staff group
    // pass without reading the group list.
    if (credentials.uid == 0 || credentials.uid == geteuid() || credentials.gid == staffGroup_)
        return true;
    // The groups the peer's process held when it connected, not what the group file says now.
    std::vector<gid_t> groups(64);
    length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    // With ERANGE the call reports the needed length; the list is resized to it and read again.
    if (getsockopt(connection, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) != 0) {
        if (errno != ERANGE)
            return false;
        groups.resize(length / sizeof(gid_t));
        if (getsockopt(connection, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) != 0)
            return false;
    }
    // After success length holds the bytes actually returned, so unused slots are trimmed before
    // the search.
    groups.resize(length / sizeof(gid_t));
    return std::find(groups.begin(), groups.end(), staffGroup_) != groups.end();
}

void ControlServer::serveOne()
{
    // fd_ is non-blocking, so with no waiting connection accept4 fails and nothing is served.
    const int accepted = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0)
        return;
    const Connection connection{accepted};
    ControlPeer peer;
    // Declared after peer, so it is destroyed first and closes holder after the reply while peer
    // still exists.
    const PassedDescriptor passed{peer.holder};
    if (!mayControl(connection.fd, peer)) {
        notice_("拒绝了用户" + peer.name + "的控制请求（不是rurirovove组的成员）");
        reply(connection.fd, controlchannel::errorLine("无权控制考试服务器（需要是rurirovove组的成员）"));
        return;
    }
    std::string request;
    switch (readRequest(connection.fd, request, peer.holder)) {
    case Read::TooLong:
        notice_("控制通道收到过长的请求（用户" + peer.name + "），已拒绝");
        reply(connection.fd, controlchannel::errorLine("请求过长"));
        return;
    case Read::Incomplete:
        notice_("控制通道的请求不完整（用户" + peer.name + "），已拒绝");
        reply(connection.fd, controlchannel::errorLine("请求不完整"));
        return;
    case Read::Line:
        break;
    }
    // A CR before the newline is dropped, so "stop\r\n" reaches the handler as "stop".
    if (!request.empty() && request.back() == '\r')
        request.pop_back();
    reply(connection.fd, handler_(request, peer));
}
