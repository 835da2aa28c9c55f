/*
 * Uses Qt's system move; false without a native window or when refused.
 */
#include "windowdrag.h"

#include <QWidget>
#include <QWindow>

namespace platform {

bool startWindowDrag(QWidget* widget)
{
    QWindow* window = widget->window()->windowHandle();
    return window && window->startSystemMove();
}

} // namespace platform
