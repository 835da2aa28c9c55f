#pragma once

#include <QString>

// A folder an export creates in the data directory (the snapshot) belongs to the data directory's
// group as much as to its maker: the group may enter, write and delete in it, and whatever is created
// inside inherits that (a default ACL on POSIX). Another staff member's next start can then remove
// what a killed export left. False when the folder's mode could not be set; a file system without
// ACLs keeps the mode alone.
bool shareFolderWithGroup(const QString& folder);
