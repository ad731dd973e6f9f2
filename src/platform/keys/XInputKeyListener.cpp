/*
 * Listens to raw XInput2 key and button events on a thread of its own and passes them on to the
 * thread that owns the listener. start() sets up the connection, the event selection, the key
 * symbol table and the wake-up descriptor before it launches run(), which then reads events until
 * it is stopped or the connection breaks. Key symbols are looked up on the listener thread, while
 * translation and signals happen on the owner's thread through queued calls, which keep the events
 * in order. Capturing is a wish stored in an atomic flag; run() takes or drops the keyboard grab
 * to match it.
 */
#include "keys/XInputKeyListener.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "keys/InjectedKeys.h"
#include "log/Log.h"

#include <QMetaObject>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

TALVO_LOGGING_CATEGORY(lcXInputKeyListener, "XInputKeyListener")

namespace {

const QByteArray kWindowName = QByteArrayLiteral("Talvo key listener");
// While a wanted grab is refused (another program holds the keyboard), try again this often.
constexpr int kGrabRetryMs = 100;

std::unexpected<Error> cannotRun(XInputKeyListenerError error, const QString& why)
{
    return makeError(QStringLiteral("XInputKeyListener"), int(error), why);
}

struct DecodedEvent
{
    enum class Kind
    {
        none,
        key,
        button,
        mappingChanged
    };
    Kind kind = Kind::none;
    int keycode = 0;
    bool press = false;
    bool repeat = false;
};

// Reduces an xcb event to plain values, so the caller can free the event right away. Whatever the
// listener has no use for comes back as Kind::none.
DecodedEvent decodeEvent(const xcb_generic_event_t* event, uint8_t xiOpcode)
{
    // The top bit only marks events sent by another client through SendEvent; without the mask
    // such an event would not match its type.
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY)
        return {DecodedEvent::Kind::mappingChanged};
    if (type != XCB_GE_GENERIC)
        return {};
    const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
    // Generic events of all extensions share one type, and their event_type numbers only mean
    // something together with the extension's opcode.
    if (generic->extension != xiOpcode)
        return {};
    switch (generic->event_type) {
    case XCB_INPUT_RAW_KEY_PRESS:
    case XCB_INPUT_RAW_KEY_RELEASE: {
        const auto* raw = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event);
        return {DecodedEvent::Kind::key, int(raw->detail), generic->event_type == XCB_INPUT_RAW_KEY_PRESS,
                (raw->flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT) != 0};
    }
    case XCB_INPUT_RAW_BUTTON_PRESS:
        return {DecodedEvent::Kind::button};
    default:
        return {};
    }
}

// Checked before connecting, because XWayland usually offers an X server in a Wayland session: the
// connection would succeed, yet keys typed into native Wayland windows would never show up. Either
// variable is enough.
bool isWaylandSession()
{
    return qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland" ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

XInputKeyListener::XInputKeyListener(InjectedKeys& injected, QObject* parent)
    : KeyListener(parent)
    , m_injected(injected)
{
    updateFnStandIn();
    connect(&UserDefaults::shared(), &UserDefaults::changed, this, [this](const QString& key) {
        if (key == DefaultsKeys::fnStandInKey.key)
            updateFnStandIn();
    });
}

// The order matters. The stop flag is set before the wake-up, so the woken thread sees it, and the
// thread is joined before the connection and the descriptor it uses are closed. The grab
// connection is closed by run() itself on its way out.
XInputKeyListener::~XInputKeyListener()
{
    if (m_thread.joinable()) {
        m_stop = true;
        wake();
        m_thread.join();
    }
    if (m_connection)
        xcb_disconnect(m_connection);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

std::unique_ptr<KeyListener> XInputKeyListener::create(InjectedKeys& injected)
{
    return std::make_unique<XInputKeyListener>(injected);
}

void XInputKeyListener::updateFnStandIn()
{
    const UserDefaults& defaults = UserDefaults::shared();
    const QString name = defaults.has(DefaultsKeys::fnStandInKey) ? defaults.get(DefaultsKeys::fnStandInKey)
                                                                  : X11KeyAdapter::defaultFnStandInKey();
    quint32 keysym = X11KeyAdapter::keysymForName(name);
    if (keysym == 0) {
        Log::warning(lcXInputKeyListener(), QStringLiteral("Unknown key name \"") + name +
                                                QStringLiteral("\" in fnStandInKey; Right Control plays Fn"));
        keysym = X11KeyAdapter::keysymForName(X11KeyAdapter::defaultFnStandInKey());
    }
    m_adapter.setFnStandInKeysym(keysym);
}

Result<void> XInputKeyListener::start()
{
    if (m_connection)
        return {};
    if (isWaylandSession())
        return cannotRun(XInputKeyListenerError::waylandSession,
                         tr("Global hotkeys need an X11 session; this is a Wayland session. Log in to an X11 "
                            "session (\"on Xorg\") to use them."));
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(m_connection))
        return cannotRun(XInputKeyListenerError::noXServer,
                         tr("Global hotkeys cannot reach the X server (is DISPLAY set?)."));

    // This reply is cached and owned by xcb, so unlike the replies below it must not be freed.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(m_connection, &xcb_input_id);
    if (!extension || !extension->present)
        return cannotRun(XInputKeyListenerError::noXInput,
                         tr("Global hotkeys need the XInput extension, which this X server lacks."));
    m_xiOpcode = extension->major_opcode;
    // The client announces 2.2 and the server answers with the version it will use: 2.0 is refused
    // below, 2.1 and 2.2 pass.
    xcb_input_xi_query_version_reply_t* version = xcb_input_xi_query_version_reply(
        m_connection, xcb_input_xi_query_version(m_connection, 2, 2), nullptr);
    // From XInput 2.1 on, raw events reach every client that asks, also while another holds a grab.
    const bool recentEnough = version && (version->major_version > 2 ||
                                          (version->major_version == 2 && version->minor_version >= 1));
    std::free(version);
    if (!recentEnough)
        return cannotRun(XInputKeyListenerError::noXInput,
                         tr("Global hotkeys need XInput 2.1 or later, which this X server lacks."));

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // Walks to the screen that DISPLAY names; for screen 0 the loop does nothing.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    m_root = screens.data->root;

    // The request expects the mask bits directly behind the header, hence one struct for both; the
    // 1 in the header is the mask length in 4-byte units. Selecting master devices only avoids a
    // second report of each key from the physical keyboard behind them.
    struct
    {
        xcb_input_event_mask_t head;
        uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
               XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
    // Raw events can only be selected on a root window. The checked form returns a refusal here
    // instead of leaving it in the event queue, where decodeEvent() would ignore it.
    xcb_generic_error_t* error = xcb_request_check(
        m_connection, xcb_input_xi_select_events_checked(m_connection, m_root, 1, &mask.head));
    if (error) {
        std::free(error);
        return cannotRun(XInputKeyListenerError::notListening,
                         tr("Global hotkeys could not listen to the keyboard of the X server."));
    }

    // This window is never mapped; it only carries the name. Override-redirect tells window
    // managers to leave it alone.
    m_window = xcb_generate_id(m_connection);
    const uint32_t overrideRedirect = 1;
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                      &overrideRedirect);
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(kWindowName.size()), kWindowName.constData());
    // Has to happen before the thread starts, since the table belongs to that thread afterwards.
    loadKeyboardMapping();
    xcb_flush(m_connection);

    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0)
        return cannotRun(XInputKeyListenerError::noWakeUp,
                         tr("Global hotkeys could not start their listener: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(errno))));
    // Set before the thread exists: isHealthy() is then true as soon as start() returns, and a
    // thread that ends at once cannot have its false overwritten.
    m_running = true;
    m_thread = std::thread([this] { run(); });
    return {};
}

bool XInputKeyListener::isHealthy() const
{
    return m_running.load() && m_connection && !xcb_connection_has_error(m_connection);
}

// Only records the wish, so the grab is not yet in place on return; isCapturing() tells when it
// is. A wish made before start() is picked up in the first round of run().
void XInputKeyListener::setCapturing(bool on)
{
    m_wantCapture = on;
    wake();
}

// Gets the thread out of poll(). The eventfd adds up writes, so three calls before the thread
// reads it cause one wake-up, and a call made just before poll() is not lost. Before start() has
// made the descriptor there is nothing to wake.
void XInputKeyListener::wake()
{
    if (m_wakeFd < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void XInputKeyListener::run()
{
    // The third slot is for the grab connection; poll() skips an entry whose descriptor is -1.
    pollfd fds[3] = {
        {xcb_get_file_descriptor(m_connection), POLLIN, 0}, {m_wakeFd, POLLIN, 0}, {-1, POLLIN, 0}};
    while (!m_stop) {
        // Before reading events: waiting for the grab's reply may queue events inside xcb, which poll() below
        // would not see.
        applyCapture();
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            const DecodedEvent decoded = decodeEvent(event, m_xiOpcode);
            std::free(event);
            switch (decoded.kind) {
            case DecodedEvent::Kind::key:
                handleKey(decoded.keycode, decoded.press, decoded.repeat);
                break;
            case DecodedEvent::Kind::button:
                handleButtonPress();
                break;
            case DecodedEvent::Kind::mappingChanged:
                // Waiting for this reply may queue further events inside xcb. They are not missed,
                // because the loop goes on until xcb has none left.
                loadKeyboardMapping();
                break;
            case DecodedEvent::Kind::none:
                break;
            }
        }
        if (xcb_connection_has_error(m_connection))
            break;
        // The grab's own key events are not needed: the raw events above tell the same.
        fds[2].fd = m_grabConnection ? xcb_get_file_descriptor(m_grabConnection) : -1;
        // Reading them is still necessary: unread data would make poll() return immediately, over
        // and over.
        if (m_grabConnection) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_grabConnection))
                std::free(event);
        }
        // Without an open wish the thread sleeps until an event or wake() arrives. If capture is
        // wanted but the grab was refused, it tries again after 100 ms.
        const int timeout = m_wantCapture.load() != m_captured.load() ? kGrabRetryMs : -1;
        if (poll(fds, 3, timeout) < 0 && errno != EINTR)
            break;
        // Reading resets the counter to 0; otherwise the descriptor would stay readable and poll()
        // would no longer sleep.
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &count, sizeof count);
        }
    }
    releaseGrab();
    // Cleared before the signal is queued, so whoever handles connectionLost() already finds
    // isHealthy() false. A stop asked for by the destructor sends no signal.
    m_running = false;
    // The listener's owner learns of a broken connection from here, not by asking on a timer.
    if (!m_stop)
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT connectionLost(); }, Qt::QueuedConnection);
}

void XInputKeyListener::releaseGrab()
{
    if (m_grabConnection)
        xcb_disconnect(m_grabConnection);
    m_grabConnection = nullptr;
    m_captured = false;
}

// Brings the grab in line with the wish and does nothing when they agree. Runs on the listener
// thread only, which owns the grab connection.
void XInputKeyListener::applyCapture()
{
    const bool want = m_wantCapture.load();
    if (want == m_captured.load())
        return;
    if (!want) {
        releaseGrab();
        return;
    }
    // The X server sends raw events to every client but the one holding a core keyboard grab, so the grab is
    // held by a second connection; closing it ends the grab.
    if (!m_grabConnection) {
        m_grabConnection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_grabConnection)) {
            xcb_disconnect(m_grabConnection);
            m_grabConnection = nullptr;
            return;
        }
    }
    // The asynchronous modes let the server go on processing input during the grab instead of
    // freezing the devices. A missing reply or any other status leaves m_captured false; the
    // connection is kept, and run() calls again after its timeout.
    xcb_grab_keyboard_reply_t* reply =
        xcb_grab_keyboard_reply(m_grabConnection,
                                xcb_grab_keyboard(m_grabConnection, 0, m_root, XCB_CURRENT_TIME,
                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                nullptr);
    m_captured = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
}

// Fetches the symbols of the server's whole key code range, so codes 8 to 255 make 248 rows. If
// the request fails, the previous table stays in use.
void XInputKeyListener::loadKeyboardMapping()
{
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, uint8_t(count)), nullptr);
    if (!reply)
        return;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply);
    const int length = xcb_get_keyboard_mapping_keysyms_length(reply);
    m_minKeycode = setup->min_keycode;
    m_keysymsPerKeycode = reply->keysyms_per_keycode;
    m_keysyms.assign(keysyms, keysyms + length);
    std::free(reply);
}

// Takes the first symbol of the key's row, the one without modifiers, so Shift held down does not
// change the result. With a lowest code of 8 and 7 symbols per key, code 38 reads index 30 * 7 =
// 210. Codes outside the table give 0, which the adapter treats as an ordinary key.
quint32 XInputKeyListener::keysymFor(int keycode) const
{
    const qsizetype index = qsizetype(keycode - m_minKeycode) * m_keysymsPerKeycode;
    if (keycode < m_minKeycode || m_keysymsPerKeycode == 0 || index >= qsizetype(m_keysyms.size()))
        return 0;
    return m_keysyms[size_t(index)];
}

void XInputKeyListener::handleKey(int keycode, bool press, bool repeat)
{
    // Consumed as the event arrives, on the listener thread, so an injected key never reaches the
    // adapter and does not alter its held keys.
    if (m_injected.consume(keycode, press))
        return;
    // The symbol is looked up here because the table belongs to this thread; the copy in the
    // queued call is then independent of it.
    const X11RawKey key{keycode, keysymFor(keycode), press, repeat};
    QMetaObject::invokeMethod(
        this, [this, key] { deliver(key); }, Qt::QueuedConnection);
}

void XInputKeyListener::handleButtonPress()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The flags are read inside the queued call because the adapter belongs to the owner's
            // thread. By then the keys queued before this button have been translated, so the
            // flags match the moment of the click.
            Q_EMIT keyEvent(KeyEvent{KeyEvent::Type::otherInput, KeyCodes::none, m_adapter.flags(), false});
        },
        Qt::QueuedConnection);
}

void XInputKeyListener::deliver(const X11RawKey& raw)
{
    if (const auto event = m_adapter.translate(raw))
        Q_EMIT keyEvent(*event);
}
