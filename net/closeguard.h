#pragma once

#include <QString>

#include <string>

// The close guard: before the main window closes, the local exam server is asked how many results
// are still not uploaded, and the user confirms when there are any or when nobody knows.
struct CloseGuardDecision {
    // The question for the user; empty: the window closes without asking.
    QString question;
    // Why the counts are incomplete, as one run-log line; empty when both were read.
    QString logLine;
};

// What the server's reply to the unsent-results request decides: `networkError` is the request's
// Qt network error code (0: the reply came), `body` the reply's bytes.
CloseGuardDecision closeGuardDecision(int networkError, const std::string& body);

// Asks the local exam server (blocking, at most one request's time limit) and decides.
CloseGuardDecision askServerBeforeClose();
