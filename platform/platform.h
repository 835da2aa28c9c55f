#pragma once
// The few operating-system calls the client needs that Qt does not cover.
// platform_win.cpp holds the Win32 calls and uses no Qt, so it can be cross-built alone;
// platform_unix.cpp holds their POSIX counterparts.

#include <string>
#include <vector>

namespace platform {

// The process's whole command line, unparsed (program path, quotes and all arguments).
std::wstring commandLine();

// A modal error box with one OK button and no owner window; returns when the user closes it.
void showErrorBox(const std::wstring& text, const std::wstring& caption);

// Makes sure the service host brings up the exam server. On Windows: HarborService.exe by bare name
// through the shell (the shell resolves it against the current directory and the search path),
// hidden, without waiting; failures are silent. Elsewhere, for a copy that is not installed: the
// HarborService program of the program directory, never one found through the current directory,
// likewise. For an installed copy: the system's service is asked over its control channel to run the
// exam server, and waited for. Empty when nothing is known to have failed; otherwise the run-log text
// that names the cause.
std::wstring startServiceHost();

// The account listening on 127.0.0.1:`port` when it is not the one the client trusts there: for an
// installed copy the system service's user or root (systemd holds the port for the service),
// otherwise the person's own account. Empty when the
// trusted account listens, when nothing listens, and on Windows, where the owner is not looked up.
std::wstring foreignListener(unsigned short port);

// The command interpreter that runs a batch file, with the arguments that come before the file.
struct BatchInterpreter {
    std::wstring program;
    std::vector<std::wstring> leadingArguments;
};
BatchInterpreter batchInterpreter();

// Ends what the client leaves running when it dies, however it dies (processguard_*.cpp).
// Call first in main(), before any thread or child process exists.
//
// POSIX: Chromium's helpers (zygotes, renderers) notice the browser's end only when a page talks to
// them; an idle page's helpers stay behind when the client is killed or crashes. The client leads a
// process group of its own, which the helpers inherit, and a small guard process (outside that group,
// with nothing open but one pipe from the client) waits for the pipe to close: the kernel closes it
// when the client ends, by exit, crash or kill -9. The guard then kills the client's group and exits.
// Batch runs, the service host and the exam server leave the group (a group or session of their own)
// and are never ended this way. Without its own group (fork or pipe failing) the client runs unguarded.
//
// Windows: nothing to do; Chromium keeps its child processes in job objects that end with the
// browser process.
void startProcessGuard();

} // namespace platform
