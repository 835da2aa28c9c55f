#pragma once
// The service host's control channel as its callers see it: one request line ("stop", "restart",
// "start" or "status") over the Unix socket, one reply line back ("ok ..." or "error <why>"). Free of
// Qt: the client's start-up, the packaged batch files (through the service host's own command line)
// and the tests use it.
#include <chrono>
#include <string>

namespace controlchannel {

struct Reply {
    bool ok = false;
    // The service's reply after "ok " or "error "; when the service could not be asked, why not.
    std::string text;
    // True when the service answered (with ok or error); false when it could not be asked.
    bool answered = false;
};

// Waits at most `limit` for the connection and the whole reply. `holder`, when not -1, is a pidfd
// sent along with the request (SCM_RIGHTS): the process a "stop" belongs to. The service brings
// the server back when that process ends.
Reply request(const std::string& socketPath, const std::string& command, std::chrono::milliseconds limit,
              int holder = -1);

// A pidfd of the process that ran the caller (its parent), for `request`; -1 when there is none
// (the parent has gone, or the kernel has no pidfds).
int parentPidfd();

// The reply line for a request line, as the service host sends it.
std::string okLine(const std::string& text);
std::string errorLine(const std::string& text);

} // namespace controlchannel
