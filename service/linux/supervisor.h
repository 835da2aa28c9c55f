// The system service's hold on the exam server: corvid runs as the service's child in the data
// directory; when it dies unasked it is started again after a pause that doubles with each quick
// death (1 s up to 60 s; a server that ran a minute starts the count anew), and every death and
// start is logged. Stopped on request, it stays stopped until a start request. The listening
// socket of 127.0.0.1:3127 is the supervisor's (portlistener.h): each corvid gets it, none binds
// the port; when another program holds the port, the supervisor logs its account and tries again
// every half second, without growing its pause.
#pragma once

#include "harborlog.h"
#include "portlistener.h"

#include <chrono>
#include <string>
#include <sys/types.h>

class ServerSupervisor {
public:
    ServerSupervisor(std::string program, std::string dataDir, HarborLog& log);
    ~ServerSupervisor();

    ServerSupervisor(const ServerSupervisor&) = delete;
    ServerSupervisor& operator=(const ServerSupervisor&) = delete;

    // Keeps the server running from now on; starts it at once when it is down.
    void keepRunning();
    // True once the running server accepts connections on its port, within `limit`.
    bool waitUntilReady(std::chrono::milliseconds limit);
    // Keeps the server stopped from now on, and returns once it has gone (killed after 10 s).
    void stopAndWait();
    // Notices a server that died and starts it again when its pause is over. Called often.
    void tick();

    pid_t pid() const { return pid_; }
    bool wanted() const { return wanted_; }
    // Why the last start failed; empty after a start that worked.
    const std::string& lastError() const { return lastError_; }

private:
    using Clock = std::chrono::steady_clock;

    void start();
    bool claimPort();
    bool reap(bool wait);

    std::string program_;
    std::string dataDir_;
    HarborLog& log_;
    PortListener listener_;
    std::string portHolder_;  // who held the port at the last try; empty while it is the service's
    pid_t pid_ = 0;
    bool wanted_ = false;
    Clock::time_point startedAt_{};
    Clock::time_point nextStart_{};
    std::chrono::seconds pause_{1};
    std::string lastError_;
};
