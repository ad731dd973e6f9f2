/*
 * Opens one Xlib connection on demand and answers from it which client, and which process, owns an
 * X resource. Both lookups reach the connection through get() and use it by way of XCB.
 */
#include "workspace/X11Display.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace X11Display {

namespace {
// A window can vanish between two requests; such errors are expected and must not end the process.
int ignoreErrors(Display*, XErrorEvent*)
{
    // Xlib ignores this value; what counts is that the default handler, which exits, is replaced.
    return 0;
}
} // namespace

Display* get()
{
    // The lambda runs once, so a failed open is remembered too, and nullptr stays the answer.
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
    // The mask covers the bits a client chooses for itself. With a mask of 0x1fffff, 0x3a00007
    // gives 0x3a00000.
    return resourceId & ~quint64(setup->resource_id_mask);
}

qint64 processOf(quint64 resourceId)
{
    Display* display = get();
    if (!display || resourceId == 0)
        return 0;
    xcb_connection_t* connection = XGetXCBConnection(display);
    xcb_res_client_id_spec_t spec{quint32(resourceId), XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    xcb_res_query_client_ids_reply_t* reply =
        xcb_res_query_client_ids_reply(connection, xcb_res_query_client_ids(connection, 1, &spec), nullptr);
    if (!reply)
        return 0;
    qint64 pid = 0;
    for (xcb_res_client_id_value_iterator_t it = xcb_res_query_client_ids_ids_iterator(reply); it.rem;
         xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(it.data) == 1) {
            pid = *xcb_res_client_id_value_value(it.data);
            break;
        }
    }
    // XCB replies are allocated with malloc and belong to the caller.
    std::free(reply);
    return pid;
}

} // namespace X11Display
