#pragma once
// Who listens on a loopback TCP port, from the kernel's socket tables (/proc/self/net/tcp and
// tcp6): the account that owns the listening socket. Free of Qt: the client's check before it
// trusts the exam server and the Linux service host's log of a port it cannot have use it.
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace portowner {

// The owner of the socket listening on 127.0.0.1:port (or on every address, v4 or v6); nothing
// when none listens or the tables cannot be read.
std::optional<uid_t> listenerOwner(std::uint16_t port);

// The same from the tables' texts, for the tests.
std::optional<uid_t> listenerOwnerIn(const std::string& tcpTable, const std::string& tcp6Table, std::uint16_t port);

// The account's name, or its number when it has none.
std::string accountName(uid_t uid);

} // namespace portowner
