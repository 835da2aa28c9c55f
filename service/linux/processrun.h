// Runs a helper program (nft) without a shell and waits for it with a time limit.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct ProcessResult {
    enum class Outcome { Exited, NotStarted, Crashed, TimedOut };
    Outcome outcome = Outcome::NotStarted;
    int exitCode = -1;   // for Exited
    int error = 0;       // errno for NotStarted (ENOENT: the program is not installed)
    std::string output;  // what it wrote to standard output

    bool succeeded() const { return outcome == Outcome::Exited && exitCode == 0; }
};

// argv[0] is the program's path. `input` goes to the program's standard input; its error output
// is discarded. A program still running after `limit` is killed and reported as TimedOut.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input,
                         std::chrono::milliseconds limit);
