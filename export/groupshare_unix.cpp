#include "groupshare.h"

#include <QFile>

#include <cstdint>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

// The kernel's format of a POSIX ACL in the "system.posix_acl_default" attribute: a version, then
// (tag, permissions, id) entries in tag order. User, group and other only: a minimal ACL needs no mask.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
};
struct MinimalAcl {
    std::uint32_t version = 2;
    AclEntry owner{0x01, 07, 0xffffffff};
    AclEntry group{0x04, 07, 0xffffffff};
    AclEntry other{0x20, 00, 0xffffffff};
};

} // namespace

bool shareFolderWithGroup(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat info;
    if (stat(path.constData(), &info) != 0)
        return false;
    // The set-group-ID bit a folder gets from the data directory keeps new files in its group.
    if (chmod(path.constData(), (info.st_mode & S_ISGID) | 0770) != 0)
        return false;
    const MinimalAcl acl;
    setxattr(path.constData(), "system.posix_acl_default", &acl, sizeof acl, 0);
    return true;
}
