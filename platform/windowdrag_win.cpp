// Needs Qt for Windows for the widget's native window, which cannot be had where we build: the
// tests compile this file with mingw-w64 against the host's Qt headers (tests/win32), so a typo or
// a wrong Win32 call fails the build, but it is never linked or run there.
#include "windowdrag.h"

#include <QWidget>
#include <QWindow>

#include <windows.h>

namespace platform {

bool startWindowDrag(QWidget* widget)
{
    const HWND root = GetAncestor(reinterpret_cast<HWND>(widget->window()->windowHandle()->winId()), GA_ROOT);
    POINT cursor{};
    GetCursorPos(&cursor);
    ReleaseCapture();
    // The screen point as two 16-bit words. Left of or above the primary screen a coordinate is
    // negative: it is cut to its low word as an unsigned value before the shift, never shifted
    // into the sign bit.
    const DWORD x = static_cast<WORD>(cursor.x);
    const DWORD y = static_cast<WORD>(cursor.y);
    // Returns when the user releases the button.
    SendMessageW(root, WM_NCLBUTTONDOWN, HTCAPTION, static_cast<LPARAM>((y << 16) | x));
    return true;
}

} // namespace platform
