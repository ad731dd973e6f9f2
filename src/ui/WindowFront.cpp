/*
 * Clears a window's minimised state, then shows, raises and activates it; a null window is
 * ignored.
 */
#include "ui/WindowFront.h"

#include <QWidget>

namespace WindowFront {

void bring(QWidget* window)
{
    if (!window)
        return;
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace WindowFront
