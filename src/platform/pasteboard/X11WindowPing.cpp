/*
 * Sends one ping at a time over a private X connection and runs a callback when the matching
 * answer shows up on the root window. ask() drops the earlier question, connects on first use,
 * finds the window to ping with topLevelOf() and answersPings(), and starts listening before it
 * sends. readEvents(), called by the socket notifier and once by ask() itself, compares incoming
 * messages with m_asked and m_stamp. forget() clears that state and stops listening, both when a
 * question is replaced and when it has been answered.
 */
#include "pasteboard/X11WindowPing.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// Waits for one round trip to the X server. The 0 passed as only_if_exists makes the server create
// a missing atom, so XCB_ATOM_NONE comes back only when the request fails.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

} // namespace

X11WindowPing::X11WindowPing() = default;

X11WindowPing::~X11WindowPing()
{
    // The notifier watches the connection's descriptor, so it has to go before xcb_disconnect()
    // closes that descriptor.
    m_notifier.reset();
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool X11WindowPing::connect()
{
    // A connection that failed stays in m_connection, so later calls return false here instead of
    // trying again.
    if (m_connection)
        return !xcb_connection_has_error(m_connection);
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(m_connection))
        return false;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // The screen number comes from DISPLAY: ":0.1" gives 1, so the iterator moves one step to the
    // second screen, whose root is used.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    m_root = screens.data->root;
    m_protocols = atom(m_connection, "WM_PROTOCOLS");
    m_ping = atom(m_connection, "_NET_WM_PING");
    m_notifier =
        std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
    return true;
}

bool X11WindowPing::ask(quint32 window, QObject* context, std::function<void()> answered)
{
    forget();
    if (window == 0 || !connect())
        return false;
    const quint32 top = topLevelOf(window);
    if (top == 0 || !answersPings(top))
        return false;
    // The answer goes to the root window for whoever listens to the windows there, this connection included.
    listen(true);
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = top;
    message.type = m_protocols;
    message.data.data32[0] = m_ping;
    // A stamp of our own tells the answer to this question from answers to the window manager's.
    message.data.data32[1] = ++m_stamp;
    message.data.data32[2] = top;
    // With an empty event mask the server delivers the message to the client that created the
    // window, whatever events that client has selected.
    xcb_send_event(m_connection, 0, top, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(m_connection);
    m_asked = top;
    m_context = context;
    m_answered = std::move(answered);
    // Replies waited for above may have brought events along.
    readEvents();
    return true;
}

void X11WindowPing::forget()
{
    m_asked = 0;
    m_context.clear();
    m_answered = {};
    listen(false);
}

quint32 X11WindowPing::topLevelOf(quint32 window) const
{
    // Climbs parent by parent and stops below the root. Each property is read with length 0, since
    // its type alone tells whether it exists. A failed tree query sets `at` to none, which ends
    // the loop with 0.
    for (xcb_window_t at = window; at != XCB_WINDOW_NONE && at != m_root;) {
        xcb_get_property_reply_t* listed = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, at, m_protocols, XCB_ATOM_ATOM, 0, 0), nullptr);
        const bool hasProtocols = listed && listed->type != XCB_ATOM_NONE;
        std::free(listed);
        if (hasProtocols)
            return at;
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, at), nullptr);
        at = tree ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
        std::free(tree);
    }
    return 0;
}

bool X11WindowPing::answersPings(quint32 window) const
{
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, m_protocols, XCB_ATOM_ATOM, 0, 64), nullptr);
    bool found = false;
    if (reply && reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The length is in bytes and an atom takes four: a list of 12 bytes holds 3 atoms. The
        // request above reads at most 64 of them.
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count && !found; ++i)
            found = atoms[i] == m_ping;
    }
    std::free(reply);
    return found;
}

void X11WindowPing::listen(bool on)
{
    if (!m_connection || m_listening == on)
        return;
    m_listening = on;
    // Only while a question is outstanding: every window's changes on the screen are heard meanwhile.
    const uint32_t mask = on ? XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY : XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_connection);
}

void X11WindowPing::readEvents()
{
    if (!m_connection)
        return;
    bool answered = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        // The top bit marks events sent by another client, as answers are: a client message, 33,
        // arrives as 161, and the mask turns it back into 33.
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            // The stamp rules out late answers to a replaced question: after a second ask(), an
            // answer carrying 1 no longer equals m_stamp, now 2.
            answered = answered || (m_asked != 0 && message->type == m_protocols && message->format == 32 &&
                                    message->data.data32[0] == m_ping && message->data.data32[1] == m_stamp &&
                                    message->data.data32[2] == m_asked);
        }
        std::free(event);
    }
    if (!answered)
        return;
    // Both are taken out before forget() clears the members, and the callback runs last, so it may
    // call ask() again without its new question being wiped. A context that is null or destroyed
    // by now drops the answer.
    const QPointer<QObject> context = m_context;
    std::function<void()> run = std::move(m_answered);
    forget();
    if (context && run)
        run();
}
