#pragma once

#include <QtGlobal>

class QRegion;
class QWindow;

// Desktop-wide window states of the X11 window manager protocol (EWMH). Every call does nothing on other
// platforms.
namespace X11WindowStates {

// On every desktop, above other windows (full-screen ones included), left out of task bars and pagers.
void makeFloating(QWindow* window);
// Whether a compositing manager runs, so translucent windows blend with what lies below them. Platforms
// that are not X11 count as compositing.
bool hasCompositor();
// Where the window takes the pointer, in its logical coordinates; elsewhere clicks reach the windows below.
// An empty region returns to the whole window.
void setInputShape(QWindow* window, const QRegion& region);
// The window's input shape as the X server holds it (empty when unknown).
QRegion inputShape(QWindow* window);
// Keeps `window` above `parent` (WM_TRANSIENT_FOR), also when it is on screen already: the toolkit writes
// that hint only when it maps a window. A null `parent` removes the hint.
void setTransientFor(QWindow* window, QWindow* parent);
// Gives the keyboard to another application's window (by its X id): asks the window manager, and sets the
// input focus directly for desktops without one.
void activateWindow(quint64 window);

} // namespace X11WindowStates
