#pragma once

#include <memory>
#include <mutex>

class MainWindow;

// What the detached readiness worker shares with the main window. The worker reaches the window
// only through `window` and only while holding `mutex`; the window's destructor clears the
// pointer under the same lock, so after it the worker never touches the window again.
struct StartupCheckLink {
    explicit StartupCheckLink(MainWindow* window) : window(window) {}

    std::mutex mutex;
    MainWindow* window;
};

// Called by ~MainWindow: waits for an attempt in progress (at most one request's time limit),
// then cuts the worker off from the window. A null link (the check never started) is fine.
void detachStartupCheck(const std::shared_ptr<StartupCheckLink>& link);
