/*
 * Decides where a copy keeps what it writes: layoutOf looks for the conffile beside the program
 * and takes DATA_DIR from its text through setting and dataDirSetting; dataDirectoryProblem checks
 * the installed data directory's owner, group and mode; privateDirectory picks per-person folders
 * and, for an installed copy, creates them. The helpers trim conffile lines, format modes and
 * account names for messages, resolve XDG bases and create folders.
 */
#include "installation.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace installation {

namespace {

std::string trimmed(const std::string& text)
{
    // Carriage returns count as blanks, so lines ending in CRLF compare cleanly.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string octal(mode_t mode)
{
    char text[8];
    // Only the permission and special bits, as four octal digits: a setgid directory with rwx for
    // owner and group prints 2770.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string userName(uid_t uid)
{
    const passwd* entry = getpwuid(uid);
    return entry ? entry->pw_name : std::to_string(uid);
}

std::string groupName(gid_t gid)
{
    const group* entry = getgrgid(gid);
    return entry ? entry->gr_name : std::to_string(gid);
}

// Every missing folder of `path` is created private to its owner.
bool makePrivatePath(const std::string& path)
{
    // Starting at index 1 keeps the leading slash from giving an empty prefix; each prefix is
    // created in turn and the last round takes the whole path, so "/a/b" makes "/a" then "/a/b".
    // Folders that already exist keep their mode.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    struct stat info;
    // mkdir reports EEXIST for a file too, so only this check confirms a folder is there.
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// An XDG base directory: the variable when it holds an absolute path, else the default under $HOME.
std::string xdgBase(const char* variable, const char* homeDefault)
{
    const char* value = std::getenv(variable);
    // Relative or empty values are ignored.
    if (value && value[0] == '/')
        return value;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/" + homeDefault;
    // Without a usable HOME the account's home directory is used; empty when neither is absolute.
    const passwd* entry = getpwuid(getuid());
    if (entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return std::string(entry->pw_dir) + "/" + homeDefault;
    return {};
}

} // namespace

std::string setting(const std::string& conffileText, const std::string& key)
{
    std::istringstream in(conffileText);
    const std::string prefix = key + "=";
    std::string value;
    // Every matching line overwrites value, so the last one wins; the prefix includes '=', so
    // "DATA_DIRX=" does not match.
    for (std::string line; std::getline(in, line);) {
        line = trimmed(line);
        if (line.rfind(prefix, 0) == 0)
            value = trimmed(line.substr(prefix.size()));
    }
    return value;
}

std::string dataDirSetting(const std::string& conffileText)
{
    std::string value = setting(conffileText, "DATA_DIR");
    // A lone "/" is kept; "/srv/data//" becomes "/srv/data".
    while (value.size() > 1 && value.back() == '/')
        value.pop_back();
    return value;
}

Layout layoutOf(const std::string& programDir)
{
    Layout layout{programDir, programDir, false};
    const std::string conffile = programDir + "/" + kConfigName;
    struct stat info;
    // lstat makes a link count as present even when its target is missing; the copy is then
    // packaged and an unreadable file yields the default data directory.
    if (lstat(conffile.c_str(), &info) != 0)
        return layout;
    layout.packaged = true;
    std::ifstream in(conffile);
    std::stringstream text;
    text << in.rdbuf();
    const std::string setting = dataDirSetting(text.str());
    // Only an absolute path longer than "/" is taken; "/", a relative path or nothing gives
    // kDefaultDataDir.
    layout.dataDir = setting.size() > 1 && setting[0] == '/' ? setting : kDefaultDataDir;
    return layout;
}

std::string dataDirectoryProblem(const std::string& dataDir)
{
    struct stat info;
    // lstat, so a link to a directory is reported as not a directory.
    if (lstat(dataDir.c_str(), &info) != 0)
        return "数据目录" + dataDir + "不存在或无法访问（" + std::strerror(errno) + "）";
    if (!S_ISDIR(info.st_mode))
        return "数据目录" + dataDir + "不是目录";
    const group* staff = getgrnam(kGroup);
    const passwd* service = getpwnam(kServiceUser);
    // Without a service account only root fits as owner.
    const bool ownerFits = info.st_uid == 0 || (service && info.st_uid == service->pw_uid);
    const bool groupFits = staff && info.st_gid == staff->gr_gid;
    // The owner's bits are not checked; 2770 and 2775 both have setgid and group rwx, but 2775
    // fails because others may read.
    const bool modeFits = (info.st_mode & (S_ISGID | S_IRWXG)) == (S_ISGID | S_IRWXG) && (info.st_mode & S_IRWXO) == 0;
    if (ownerFits && groupFits && modeFits)
        return {};
    return "数据目录" + dataDir + "的属主或权限不对：" + userName(info.st_uid) + ":" + groupName(info.st_gid) + " " +
           octal(info.st_mode) + "，应为" + kServiceUser + ":" + kGroup + " 2770";
}

std::string privateDirectory(const Layout& layout, PrivateKind kind)
{
    // A copy that is not installed keeps everything under its program directory.
    if (!layout.packaged) {
        switch (kind) {
        case PrivateKind::BrowserProfile: return layout.programDir + "/uCache/path1";
        case PrivateKind::BrowserCache: return layout.programDir + "/uCache/path2";
        case PrivateKind::CrashDump: return layout.programDir;
        }
    }
    std::string path;
    switch (kind) {
    case PrivateKind::BrowserProfile: path = xdgBase("XDG_DATA_HOME", ".local/share"); break;
    case PrivateKind::BrowserCache: path = xdgBase("XDG_CACHE_HOME", ".cache"); break;
    case PrivateKind::CrashDump: path = xdgBase("XDG_STATE_HOME", ".local/state"); break;
    }
    // No XDG base and no absolute home: nothing to create.
    if (path.empty())
        return {};
    path += "/rurirovove";
    if (kind == PrivateKind::BrowserProfile)
        path += "/uCache/path1";
    else if (kind == PrivateKind::BrowserCache)
        path += "/uCache/path2";
    return makePrivatePath(path) ? path : std::string();
}

} // namespace installation
