// The exam server's inbound TCP ports 3126-3127, opened in an nftables table of the host's own
// ("inet rurirovove"), once: a table that is already there is left as it is. Only where nftables
// is active, that is where the kernel holds a rule set (the machine's firewall, or iptables on its
// nft back end). Removing the package deletes the table.
#pragma once

enum class FirewallOutcome {
    Opened,        // the table was created
    AlreadyOpen,   // the table was there already
    NoPermission,  // neither root nor CAP_NET_ADMIN: an ordinary user's host leaves the firewall alone
    NotInstalled,  // no nft program: nftables is not in use here
    NotActive,     // no rule set in the kernel, or nft cannot read it
    Failed,        // nft refused the table
};

FirewallOutcome openExamPortsOnce();
