// The exam server's listening socket on 127.0.0.1:3127, held by the service for its whole life and
// handed to every corvid it starts: while the server is stopped or restarting the port is still
// taken, so no other account can answer the client there, and connections that arrive meanwhile
// wait in the socket's queue for the next server. Under systemd the socket is zadiruze.socket's,
// passed to the service (LISTEN_PID, LISTEN_FDS, descriptor 3), so that the port stays taken while
// the service itself restarts too; elsewhere the service binds it.
#pragma once

#include <cstdint>
#include <sys/types.h>

class PortListener {
public:
    explicit PortListener(std::uint16_t port) : port_(port) {}
    ~PortListener();

    PortListener(const PortListener&) = delete;
    PortListener& operator=(const PortListener&) = delete;

    // Takes the socket passed down by systemd, or binds one, once; then makes sure the socket still
    // listens (a server may have shut it down). 0, or the errno of the step that failed (EADDRINUSE:
    // another program has the port).
    int ensureListening();
    int fd() const { return fd_; }
    std::uint16_t port() const { return port_; }

private:
    // Binds 127.0.0.1:port; 0 or the errno.
    int bound();

    std::uint16_t port_;
    int fd_ = -1;
};
