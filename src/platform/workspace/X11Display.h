#pragma once

#include <QtGlobal>

using Display = struct _XDisplay;

// Talvo's own connection to the X server for window queries and synthetic keys, opened on first use from
// DISPLAY and kept for the life of the process. Main thread only. nullptr without an X server.
namespace X11Display {

Display* get();
// The part of an X resource id that names the client connection owning it.
quint64 clientOf(quint64 resourceId);
// The process of the client connection owning an X resource, as the server knows it; 0 when it does not
// (a client on another machine, a server without the resource extension).
qint64 processOf(quint64 resourceId);

} // namespace X11Display
