/*
 * Client side of the service host's line protocol over a Unix stream socket: request connects,
 * sends one newline-ended command (sendLine can attach a pidfd), reads up to the first newline
 * within one overall deadline, and parse turns that line into a Reply. okLine and errorLine build
 * the lines the service sends, in the form parse reads back. When the socket cannot be reached,
 * written or read, the Reply keeps answered false and carries a readable message instead.
 */
#include "controlchannel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace controlchannel {

namespace {

using Clock = std::chrono::steady_clock;

// Caps what is read while no newline has come; reads arrive in 512-byte pieces, so the buffer can
// pass this by up to 511 bytes before the loop stops.
constexpr size_t kMaxReply = 4096;

// Closes the descriptor on every return path of request.
struct Socket {
    int fd = -1;
    ~Socket()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Clamped at zero, so an expired deadline polls without waiting instead of handing poll a
// negative, endless timeout.
int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

std::string connectFailure(const std::string& socketPath, int error)
{
    switch (error) {
    case ENOENT:
    case ECONNREFUSED:
        return "服务zadiruze未运行（控制通道" + socketPath + "：" + std::strerror(error) + "）";
    case EACCES:
    case EPERM:
        return "无权使用服务zadiruze的控制通道" + socketPath + "（需要是rurirovove组的成员）";
    default:
        return "无法连接服务zadiruze的控制通道" + socketPath + "（" + std::strerror(error) + "）";
    }
}

Reply parse(const std::string& line)
{
    // A bare "ok" gives empty text; "ok running" gives "running".
    if (line.rfind("ok", 0) == 0)
        return {true, line.size() > 3 ? line.substr(3) : std::string(), true};
    if (line.rfind("error ", 0) == 0)
        return {false, line.substr(6), true};
    // An unrecognised line still counts as answered, with ok false; only its first 200 characters
    // go into the message.
    return {false, "服务zadiruze的答复无法识别：" + line.substr(0, 200), true};
}

// The line, and the holder's descriptor with its first byte.
ssize_t sendLine(int fd, const std::string& line, int holder)
{
    // sendmsg wants a non-const base; the line is only read.
    iovec data{const_cast<char*>(line.data()), line.size()};
    // Room for one descriptor, aligned for cmsghdr as the CMSG macros require.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    // Without a holder no control data is attached and msg_controllen stays zero.
    if (holder >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &holder, sizeof holder);
    }
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that ends the
    // process.
    return sendmsg(fd, &message, MSG_NOSIGNAL);
}

} // namespace

std::string okLine(const std::string& text)
{
    return text.empty() ? "ok\n" : "ok " + text + "\n";
}

std::string errorLine(const std::string& text)
{
    return "error " + text + "\n";
}

int parentPidfd()
{
    const pid_t parent = getppid();
    // A parent pid of 1 or less counts as no parent to name.
    if (parent <= 1)
        return -1;
    // Called through syscall; a kernel without pidfd_open makes this return -1, which is passed
    // on.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, parent, 0));
    // The parent may have ended between the two calls: then the pidfd names a process already gone,
    // which the service notices at once.
    if (fd >= 0)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

Reply request(const std::string& socketPath, const std::string& command, std::chrono::milliseconds limit,
              int holder)
{
    const auto deadline = Clock::now() + limit;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating null, hence >=; a path that long is reported as
    // ENAMETOOLONG instead of being cut.
    if (socketPath.size() >= sizeof address.sun_path)
        return {false, connectFailure(socketPath, ENAMETOOLONG)};
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);

    Socket channel;
    // SOCK_CLOEXEC keeps the socket out of programs this process runs.
    channel.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (channel.fd < 0 || connect(channel.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return {false, connectFailure(socketPath, errno)};

    const std::string line = command + "\n";
    // A short write counts as a failure: the whole line must go in one sendmsg.
    if (sendLine(channel.fd, line, holder) != static_cast<ssize_t>(line.size()))
        return {false, "无法向服务zadiruze发送请求（" + std::string(std::strerror(errno)) + "）"};

    std::string reply;
    char buffer[512];
    while (reply.find('\n') == std::string::npos && reply.size() < kMaxReply) {
        pollfd ready{channel.fd, POLLIN, 0};
        const int polled = poll(&ready, 1, millisecondsUntil(deadline));
        // A signal interrupting poll retries with only the time still left.
        if (polled < 0 && errno == EINTR)
            continue;
        // Zero means the deadline passed; the limit is shown in whole seconds, so 15000 ms reads
        // 15 and anything under a second reads 0.
        if (polled <= 0)
            return {false, "服务zadiruze在" + std::to_string(limit.count() / 1000) + "秒内没有答复“" + command + "”"};
        const ssize_t got = recv(channel.fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // End of stream or a read error stops reading; the newline check below decides what
        // arrived.
        if (got <= 0)
            break;
        reply.append(buffer, static_cast<size_t>(got));
    }
    // Anything after the first newline is dropped.
    const auto end = reply.find('\n');
    if (end == std::string::npos)
        return {false, "服务zadiruze未答复就断开了连接"};
    return parse(reply.substr(0, end));
}

} // namespace controlchannel
