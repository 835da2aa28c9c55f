// The service's control channel: a Unix socket that only root, the service's own user and members
// of the staff group may use (the socket's folder and mode keep others out; each peer's credentials
// are checked again). One request line per connection, one reply line back. A request that is not
// one of the commands, longer than a line may be, or not finished in time gets an error reply; the
// service goes on either way.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

struct ControlPeer {
    uid_t uid = 0;
    std::string name;  // the user's name, or the number when it has none
    // A pidfd sent with the request (SCM_RIGHTS): the process a stop belongs to. -1 when none came.
    // The handler may keep it (and set -1); otherwise the server closes it after the reply.
    int holder = -1;
};

class ControlServer {
public:
    // Takes the request ("stop", "restart", "start", "status", "shutdown") and its peer; gives the
    // reply line.
    using Handler = std::function<std::string(const std::string& request, ControlPeer& peer)>;
    // A peer that is refused, or that sent something unusable: for the log.
    using Notice = std::function<void(const std::string& text)>;

    ControlServer(std::string path, gid_t staffGroup, Handler handler, Notice notice);
    ~ControlServer();

    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Binds the socket (replacing a stale one), mode 0660; false with errno set when it cannot.
    bool listen();
    int fd() const { return fd_; }
    // Takes one waiting connection and answers it.
    void serveOne();

private:
    bool mayControl(int connection, ControlPeer& peer) const;

    std::string path_;
    gid_t staffGroup_;
    Handler handler_;
    Notice notice_;
    int fd_ = -1;
};
