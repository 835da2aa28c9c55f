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
    // Returns when the user releases the button.
    SendMessageW(root, WM_NCLBUTTONDOWN, HTCAPTION,
                 static_cast<LPARAM>(((cursor.y & 0xFFFF) << 16) | (cursor.x & 0xFFFF)));
    return true;
}

} // namespace platform
