#include "firewall.h"

#include "processrun.h"

#include <cerrno>
#include <fstream>
#include <string>

namespace {

constexpr std::chrono::seconds nftLimit(10);
constexpr int capNetAdmin = 12;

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

} // namespace

FirewallOutcome openExamPortsOnce()
{
    if (!mayChangeFirewall())
        return FirewallOutcome::NoPermission;
    const ProcessResult tables = nft({"list", "tables"});
    if (tables.outcome == ProcessResult::Outcome::NotStarted && tables.error == ENOENT)
        return FirewallOutcome::NotInstalled;
    if (!tables.succeeded())
        return FirewallOutcome::NotActive;
    if (nft({"list", "table", "inet", "rurirovove"}).succeeded())
        return FirewallOutcome::AlreadyOpen;
    return nft({"-f", "-"}, examPortsRuleset).succeeded() ? FirewallOutcome::Opened : FirewallOutcome::Failed;
}
