#include "workspace/X11Display.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace X11Display {

namespace {
// A window can vanish between two requests; such errors are expected and must not end the process.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

Display* get()
{
    static Display* display = []() -> Display* {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return nullptr;
        XInitThreads();
        Display* opened = XOpenDisplay(nullptr);
        if (opened)
            XSetErrorHandler(ignoreErrors);
        return opened;
    }();
    return display;
}

quint64 clientOf(quint64 resourceId)
{
    Display* display = get();
    if (!display || resourceId == 0)
        return 0;
    const xcb_setup_t* setup = xcb_get_setup(XGetXCBConnection(display));
    return resourceId & ~quint64(setup->resource_id_mask);
}

} // namespace X11Display
