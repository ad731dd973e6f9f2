/*
 * Finds the active window and describes the application behind it from window properties. The
 * window manager's answer is tried first; without one, the input focus is taken and followed up to
 * its top-level window. A missing name or process id leaves that field at its default instead of
 * failing the query.
 */
#include "workspace/X11Workspace.h"

#include "workspace/X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

std::optional<unsigned long> cardinalProperty(Display* display, Window window, const char* name, Atom type)
{
    // True asks for existing atoms only: a name that was never interned cannot be a property of a
    // window.
    Atom property = XInternAtom(display, name, True);
    if (property == None)
        return std::nullopt;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> result;
    // Asks for one 32-bit unit. A property of another type still returns Success, but with count
    // 0. Xlib stores format 32 items as unsigned long, even where that is 64 bits wide, hence the
    // cast.
    if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType, &format, &count,
                           &remaining, &data) == Success &&
        data && count == 1 && format == 32)
        result = *reinterpret_cast<unsigned long*>(data);
    if (data)
        XFree(data);
    return result;
}

// The top-level client window holding `window` (the focus may sit on a child window).
Window clientWindowOf(Display* display, Window window)
{
    Atom wmState = XInternAtom(display, "WM_STATE", True);
    // Sixteen steps bound the walk; after that the window reached so far is returned.
    for (int depth = 0; window != None && depth < 16; ++depth) {
        if (wmState != None) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0;
            unsigned long remaining = 0;
            unsigned char* data = nullptr;
            // Length 0 fetches no contents: the type alone tells whether the property exists.
            const bool hasState = XGetWindowProperty(display, window, wmState, 0, 0, False, AnyPropertyType,
                                                     &type, &format, &count, &remaining, &data) == Success &&
                                  type != None;
            if (data)
                XFree(data);
            if (hasState)
                return window;
        }
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int childCount = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &childCount))
            return window;
        if (children)
            XFree(children);
        // Without WM_STATE on the way up, the child of the root is the answer, not the root
        // itself.
        if (parent == root || parent == None)
            return window;
        window = parent;
    }
    return window;
}

} // namespace

std::optional<RunningApplication> X11Workspace::frontmostApplication() const
{
    Display* display = X11Display::get();
    if (!display)
        return std::nullopt;
    Window window = None;
    if (auto active = cardinalProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW))
        window = *active;
    if (window == None) {
        int revert = 0;
        XGetInputFocus(display, &window, &revert);
        // PointerRoot is a focus mode, not a window that can be queried.
        if (window == PointerRoot)
            window = None;
        if (window != None)
            window = clientWindowOf(display, window);
    }
    if (window == None)
        return std::nullopt;

    RunningApplication app;
    app.window = window;
    XClassHint hint{};
    // On success Xlib allocates both strings and the caller frees them.
    if (XGetClassHint(display, window, &hint)) {
        app.wmInstance = QString::fromLocal8Bit(hint.res_name);
        app.wmClass = QString::fromLocal8Bit(hint.res_class);
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    if (auto pid = cardinalProperty(display, window, "_NET_WM_PID", XA_CARDINAL))
        app.pid = qint64(*pid);
    return app;
}

bool X11Workspace::sameProgram(quint64 a, quint64 b) const
{
    const quint64 clientA = X11Display::clientOf(a);
    // Without this test two unknown owners would compare equal, as 0 and 0.
    if (clientA == 0)
        return false;
    if (clientA == X11Display::clientOf(b))
        return true;
    const qint64 process = X11Display::processOf(a);
    return process != 0 && process == X11Display::processOf(b);
}
