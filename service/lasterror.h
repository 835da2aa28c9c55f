// Keeps a failure's last-error code for the caller across the clean-up that follows it.
#pragma once

#include <windows.h>

// Declared before the handles of a function, so that it is destroyed after them: closing a
// handle on the way out must not change the code the caller reads with GetLastError.
class LastErrorOnExit {
public:
    LastErrorOnExit() = default;
    LastErrorOnExit(const LastErrorOnExit&) = delete;
    LastErrorOnExit& operator=(const LastErrorOnExit&) = delete;
    ~LastErrorOnExit()
    {
        if (kept)
            SetLastError(code);
    }

    // Takes the current code and gives it back for the failure's own report.
    DWORD keep()
    {
        code = GetLastError();
        kept = true;
        return code;
    }

private:
    DWORD code = 0;
    bool kept = false;
};
