// The service host of an installed copy (installation.h): the system service zadiruze.service.
// It runs as the system user rurirovove, keeps corvid running in the data directory and takes
// stop / start / status from the staff group over the control channel. Started as root where
// systemd is not PID 1 (by hand, by a test), it opens the firewall, prepares the channel's folder,
// and drops to the system user itself, then behaves the same.
#pragma once

#include "installation.h"

#include <string>

// Exit codes: 0 after a stop by signal or by a "shutdown" request; 1 when the service could not
// run; kBadSetup when its set-up is wrong (data directory, user): restarting would not help.
inline constexpr int kBadSetup = 78;

int runSystemService(const installation::Layout& layout);

// `HarborService stop|start|status|shutdown`: one request over the control channel; prints the reply.
// 0 when the service did it, 1 when it answered with an error, 2 when it could not be asked.
int runControlCommand(const std::string& command);

// `HarborService firewall`, the unit's privileged step before the service starts: opens the exam
// server's ports once, prints what it did; always 0, as the service runs without it too.
int runFirewallStep();
