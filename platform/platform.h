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

// Starts the service host, hidden, without waiting; failures are silent. On Windows that is
// HarborService.exe by bare name through the shell (the shell resolves it against the current
// directory and the search path); elsewhere the HarborService program of the program directory,
// never one found through the current directory.
void startServiceHost();

// The command interpreter that runs a batch file, with the arguments that come before the file.
struct BatchInterpreter {
    std::wstring program;
    std::vector<std::wstring> leadingArguments;
};
BatchInterpreter batchInterpreter();

} // namespace platform
