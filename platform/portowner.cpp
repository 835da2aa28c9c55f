/*
 * Reads the kernel's TCP tables as text and returns the uid of the first listening socket on the
 * port whose address is loopback or any, IPv4 table first, then IPv6; accountName turns a uid into
 * a name for messages.
 */
#include "portowner.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sstream>

namespace portowner {

namespace {

// The state column's value for a listening socket.
constexpr char kListenState[] = "0A";

// Local addresses as the tables write them (hexadecimal, in the kernel's byte order on x86).
bool isLoopbackOrAny(const std::string& address)
{
    return address == "0100007F" || address == "00000000" ||
           address == "00000000000000000000000000000000" ||   // ::
           address == "00000000000000000000000001000000" ||   // ::1
           address == "0000000000000000FFFF00000100007F";     // ::ffff:127.0.0.1
}

std::optional<uid_t> ownerIn(const std::string& table, std::uint16_t port)
{
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        long uid = -1;
        // Lines with fewer than eight fields or a non-numeric uid are skipped.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
            continue;
        // Addresses are hexadecimal without colons, so the last colon always separates the port.
        const auto colon = local.rfind(':');
        if (state != kListenState || colon == std::string::npos)
            continue;
        const std::string portText = local.substr(colon + 1);
        char* end = nullptr;
        // The port is hexadecimal: "0C36" is 3126. An empty port or one with trailing characters
        // is rejected through end.
        const unsigned long listening = std::strtoul(portText.c_str(), &end, 16);
        if (!portText.empty() && *end == '\0' && listening == port && isLoopbackOrAny(local.substr(0, colon)))
            return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

std::string fileText(const char* path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    // A file that cannot be opened gives empty text, in which ownerIn finds nothing.
    return text.str();
}

} // namespace

std::optional<uid_t> listenerOwnerIn(const std::string& tcpTable, const std::string& tcp6Table, std::uint16_t port)
{
    // The IPv6 table is read only when IPv4 has no match.
    if (const auto owner = ownerIn(tcpTable, port))
        return owner;
    return ownerIn(tcp6Table, port);
}

std::optional<uid_t> listenerOwner(std::uint16_t port)
{
    return listenerOwnerIn(fileText("/proc/self/net/tcp"), fileText("/proc/self/net/tcp6"), port);
}

std::string accountName(uid_t uid)
{
    const passwd* entry = getpwuid(uid);
    return entry ? entry->pw_name : std::to_string(uid);
}

} // namespace portowner
