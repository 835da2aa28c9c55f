#pragma once

#include <optional>
#include <string>
#include <vector>

// How one proxy endpoint misbehaves for a test; Normal is what a healthy server sends.
enum class ReplyMode { Normal, Malformed, Empty, Huge, Nul, Array, Hang };

struct EndpointBehaviour {
    ReplyMode mode = ReplyMode::Normal;
    int status = 200;
};

// A count of the unsent-results reply: the JSON value text to send, or absent to leave the member out.
// Without an override the count comes from the results database.
struct CountOverride {
    bool absent = false;
    std::string jsonValue;
};

struct ServerOptions {
    int readyAfter = 0;                 // connect requests answered "not ready" before the first "ready"
    std::string retJson = "0";          // JSON value of "ret" once ready
    EndpointBehaviour connect;
    EndpointBehaviour config;
    std::optional<CountOverride> failCount;
    std::optional<CountOverride> unCorrectCount;
    int hangSeconds = 600;              // how long a reply that "never comes" is withheld at most
};

struct ParsedOptions {
    ServerOptions options;
    std::string error;                  // empty when the command line was understood
    bool helpRequested = false;
};

ParsedOptions parseServerOptions(const std::vector<std::string>& arguments);
std::string serverUsage();
