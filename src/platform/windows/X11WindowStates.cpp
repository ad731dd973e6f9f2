/*
 * Sends window hints, input shapes and focus requests to the X server over the connection Qt
 * already holds. Each public function asks `connection()` first and returns early without X11.
 * Properties are written on the window itself, while requests to the window manager go to the root
 * window as client messages. Requests wait in XCB's output buffer, so the functions that only
 * change something end with a flush or with a call that waits for the server.
 */
#include "windows/X11WindowStates.h"

#include <QGuiApplication>
#include <QRegion>
#include <QTransform>
#include <QWindow>
#include <QtMath>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Null without an application object or on a platform plugin other than xcb. The connection
// belongs to Qt and must not be closed here.
xcb_connection_t* connection()
{
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Each call is a round trip to the server. The 0 (only_if_exists) lets the server create an
// unknown name, so NONE comes back only when the request fails. XCB allocates the reply and the
// caller frees it; free() accepts null.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

xcb_window_t rootOf(xcb_connection_t* c)
{
    const xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    return it.rem ? it.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

// `window` is the window the request is about, not the receiver: the event goes to the root, where
// the window manager listens with the two substructure masks.
void sendToRoot(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type,
                const std::array<uint32_t, 5>& data)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    for (size_t i = 0; i < data.size(); ++i)
        event.data.data32[i] = data[i];
    xcb_send_event(c, 0, rootOf(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

} // namespace

namespace X11WindowStates {

void setTransientFor(QWindow* window, QWindow* parent)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    const auto id = xcb_window_t(window->winId());
    if (parent) {
        const auto parentId = xcb_window_t(parent->winId());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                            &parentId);
    } else {
        xcb_delete_property(c, id, XCB_ATOM_WM_TRANSIENT_FOR);
    }
    xcb_flush(c);
}

void makeFloating(QWindow* window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t netWmState = atom(c, "_NET_WM_STATE");
    const xcb_atom_t netWmDesktop = atom(c, "_NET_WM_DESKTOP");
    // The order matters: the branch for a mapped window sends these by index, two to a message,
    // since one _NET_WM_STATE message carries at most two states.
    const std::vector<xcb_atom_t> wanted{atom(c, "_NET_WM_STATE_STICKY"), atom(c, "_NET_WM_STATE_ABOVE"),
                                         atom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                                         atom(c, "_NET_WM_STATE_SKIP_PAGER")};
    constexpr uint32_t allDesktops = 0xFFFFFFFF;

    if (!window->isVisible()) {
        // Before mapping, the window manager reads the states from the window's own properties. Keep the
        // states the toolkit has set already.
        std::vector<xcb_atom_t> states;
        // The length counts 32-bit units, so up to 1024 states are read.
        const xcb_get_property_cookie_t cookie =
            xcb_get_property(c, 0, id, netWmState, XCB_ATOM_ATOM, 0, 1024);
        if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
            // A property not set yet comes back with another type, and `states` stays empty.
            if (reply->type == XCB_ATOM_ATOM && reply->format == 32) {
                const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
                // The value length is in bytes, 4 to an atom: 12 bytes are 3 states.
                states.assign(data, data + xcb_get_property_value_length(reply) / 4);
            }
            std::free(reply);
        }
        // Only missing states are appended, so a second call before mapping adds nothing twice.
        for (xcb_atom_t a : wanted) {
            if (std::find(states.begin(), states.end(), a) == states.end())
                states.push_back(a);
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, netWmState, XCB_ATOM_ATOM, 32,
                            uint32_t(states.size()), states.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, netWmDesktop, XCB_ATOM_CARDINAL, 32, 1,
                            &allDesktops);
    } else {
        // A mapped window asks the window manager.
        constexpr uint32_t add = 1;
        constexpr uint32_t sourceApplication = 1;
        // The words are the action, two states, the source and an unused 0.
        sendToRoot(c, id, netWmState, {add, wanted[0], wanted[1], sourceApplication, 0});
        sendToRoot(c, id, netWmState, {add, wanted[2], wanted[3], sourceApplication, 0});
        sendToRoot(c, id, netWmDesktop, {allDesktops, sourceApplication, 0, 0, 0});
    }
    xcb_flush(c);
}

// A compositing manager owns the selection _NET_WM_CM_Sn of its screen n, so an owner means that
// one runs. A failed reply counts as no compositor.
bool hasCompositor()
{
    xcb_connection_t* c = connection();
    if (!c)
        return true;
    int screen = 0;
    // DISPLAY is ":N" or ":N.S"; the selection is per X screen.
    const QByteArray display = qgetenv("DISPLAY");
    // A dot counts only after the last colon: ":0.1" gives screen 1, ":0" stays at 0, and the dot
    // in "my.host:0" belongs to the host name.
    if (const qsizetype dot = display.lastIndexOf('.'); dot > display.lastIndexOf(':'))
        screen = display.mid(dot + 1).toInt();
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    const xcb_atom_t selection = atom(c, name.constData());
    const xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(c, selection);
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(c, cookie, nullptr);
    const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

} // namespace X11WindowStates

namespace X11WindowStates {

void setInputShape(QWindow* window, const QRegion& region)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    const auto id = xcb_window_t(window->winId());
    if (region.isEmpty()) {
        // Setting no pixmap removes the input shape. An empty list of rectangles would do the
        // opposite and let every click through.
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, id, 0, 0, XCB_PIXMAP_NONE);
        xcb_flush(c);
        return;
    }
    const qreal ratio = window->devicePixelRatio();
    std::vector<xcb_rectangle_t> rectangles;
    for (const QRect& r : region) {
        // X counts device pixels, so the edges are rounded outward and no part of a logical pixel
        // is lost. right() is inclusive, hence the + 1 and - 1: at ratio 1.5, left 1 and width 3
        // (right 3) become floor(1.5) = 1 to ceil(6) - 1 = 5, which is 5 pixels wide.
        const QRect device(QPoint(qFloor(r.left() * ratio), qFloor(r.top() * ratio)),
                           QPoint(qCeil((r.right() + 1) * ratio) - 1, qCeil((r.bottom() + 1) * ratio) - 1));
        rectangles.push_back(
            {int16_t(device.x()), int16_t(device.y()), uint16_t(device.width()), uint16_t(device.height())});
    }
    // Unsorted promises the server nothing about the order, which holds whatever the rounding did
    // to the rectangles.
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, id, 0, 0,
                         uint32_t(rectangles.size()), rectangles.data());
    xcb_flush(c);
}

QRegion inputShape(QWindow* window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return {};
    const auto id = xcb_window_t(window->winId());
    xcb_shape_get_rectangles_reply_t* reply =
        xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, id, XCB_SHAPE_SK_INPUT), nullptr);
    if (!reply)
        return {};
    QRegion region;
    const xcb_rectangle_t* rectangles = xcb_shape_get_rectangles_rectangles(reply);
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i)
        region += QRect(rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height);
    // The rectangles lie inside the reply, so it is freed only after the loop.
    std::free(reply);
    const qreal ratio = window->devicePixelRatio();
    // Back to logical coordinates; at a fractional ratio the rounding need not return exactly the
    // region that was set.
    return ratio == 1.0 ? region : QTransform::fromScale(1 / ratio, 1 / ratio).map(region);
}

void activateWindow(quint64 window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    // Source 2: a pager-like request, which window managers honour without a user timestamp.
    sendToRoot(c, xcb_window_t(window), atom(c, "_NET_ACTIVE_WINDOW"), {2, XCB_CURRENT_TIME, 0, 0, 0});
    // A window that has gone away refuses the focus; that refusal is expected, not an error to report.
    const xcb_void_cookie_t cookie =
        xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, xcb_window_t(window), XCB_CURRENT_TIME);
    // The checked request keeps its error out of the event queue, and the check returns it here,
    // or null on success. Waiting for the answer also sends the buffered message above, so no
    // flush follows.
    std::free(xcb_request_check(c, cookie));
}

} // namespace X11WindowStates
