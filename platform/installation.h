#pragma once
// Where the program keeps what it writes: the one place that decides it for the client, the service
// host and the packaged batch files. Free of Qt, so that the service host links it.
//
// A program directory that holds "rurirovove.conf" is an installed copy (only the Debian package puts
// that file there, a link to the conffile /etc/rurirovove/rurirovove.conf). Its data directory is
// the one the file names with "DATA_DIR=", /var/lib/rurirovove when it names none; what is private to
// one person (the browser profile and cache, the crash dump) goes under that person's XDG
// directories. Every other program directory (the stage, a copy, Windows) is also its own data
// directory. The decision is keyed by the program directory itself, so a stage run on a machine
// where the package is installed stays a stage.
#include <string>

namespace installation {

inline constexpr char kConfigName[] = "rurirovove.conf";
inline constexpr char kDefaultDataDir[] = "/var/lib/rurirovove";
// The exam staff's group, which is also the service user's group.
inline constexpr char kGroup[] = "rurirovove";
// The system user the exam server and its host run as.
inline constexpr char kServiceUser[] = "rurirovove";
// The service host's control channel (stop / start / status), for the group only.
inline constexpr char kControlSocket[] = "/run/rurirovove/control";

struct Layout {
    std::string programDir;
    std::string dataDir;
    bool packaged = false;
};

// programDir without a trailing slash. A conffile that cannot be read, or names no absolute path,
// gives the default data directory.
Layout layoutOf(const std::string& programDir);

// The value of KEY in a conffile text ("KEY=value" lines, '#' comments, the last one counts), without
// surrounding blanks; empty when there is none.
std::string setting(const std::string& conffileText, const std::string& key);

// The DATA_DIR value of a conffile text, without trailing slashes; empty when there is none.
std::string dataDirSetting(const std::string& conffileText);

// For an installed copy: empty when dataDir is as it must be (a directory, not a link, owned by root
// or the service user, of the group kGroup, setgid, rwx for the group, nothing for others);
// otherwise one line that says what is wrong. Looks only; never changes anything.
std::string dataDirectoryProblem(const std::string& dataDir);

enum class PrivateKind { BrowserProfile, BrowserCache, CrashDump };
// Where the person's own files of that kind go: the program directory's "uCache/path1",
// "uCache/path2" or itself for a copy that is not installed; for an installed copy
// $XDG_DATA_HOME/rurirovove/uCache/path1, $XDG_CACHE_HOME/rurirovove/uCache/path2 and
// $XDG_STATE_HOME/rurirovove (the XDG defaults under $HOME when unset). The installed copy's
// folders are created private to the person (0700); empty when that fails.
std::string privateDirectory(const Layout& layout, PrivateKind kind);

} // namespace installation
