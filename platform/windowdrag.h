#pragma once

class QWidget;

namespace platform {

// Lets the system move the top-level window of `widget` with the mouse, as if its title bar had
// been grabbed. Returns whether the system took the move over.
bool startWindowDrag(QWidget* widget);

} // namespace platform
