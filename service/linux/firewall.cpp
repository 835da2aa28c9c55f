#include "firewall.h"

#include "processrun.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr std::chrono::seconds nftLimit(5);
constexpr int capNetAdmin = 12;
const char* const ownTable = "table inet rurirovove";

// The table, its chain and its rule in one transaction: either all of it is there or nothing.
// An accept in this table ends this chain only; a drop in another table still drops.
const char* const examPortsRuleset =
    "table inet rurirovove {\n"
    "    chain input {\n"
    "        type filter hook input priority filter; policy accept;\n"
    "        tcp dport 3126-3127 accept\n"
    "    }\n"
    "}\n";

bool mayChangeFirewall()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> capNetAdmin) & 1;
    }
    return false;
}

ProcessResult nft(const std::vector<std::string>& arguments, const std::string& input = {})
{
    // Debian's nftables installs it here; the search path of a user's session may lack sbin.
    std::vector<std::string> argv{"/usr/sbin/nft"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProcess(argv, input, nftLimit);
}

// The tables of `nft list tables`, one "table <family> <name>" a line.
std::vector<std::string> tableLines(const std::string& listing)
{
    std::vector<std::string> lines;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("table ", 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

} // namespace

FirewallOutcome openExamPortsOnce()
{
    if (!mayChangeFirewall())
        return FirewallOutcome::NoPermission;
    const ProcessResult listing = nft({"list", "tables"});
    if (listing.outcome == ProcessResult::Outcome::NotStarted && listing.error == ENOENT)
        return FirewallOutcome::NotInstalled;
    if (!listing.succeeded())
        return FirewallOutcome::NotActive;
    const std::vector<std::string> tables = tableLines(listing.output);
    if (std::find(tables.begin(), tables.end(), ownTable) != tables.end())
        return FirewallOutcome::AlreadyOpen;
    // A machine whose kernel holds no rule set has no nftables firewall to open: it is left as it is.
    if (tables.empty())
        return FirewallOutcome::NotActive;
    return nft({"-f", "-"}, examPortsRuleset).succeeded() ? FirewallOutcome::Opened : FirewallOutcome::Failed;
}
