/*
 * Performs one blocking read of an X11 selection and turns it into a snapshot of formats. read()
 * opens a Session, asks the owner for its target list, sorts the targets by priority and converts
 * them one after another. Each conversion goes through convert(), which waits for the owner's
 * answer in waitForEvent(), fetches the data with takeProperty() and moves on to
 * takeIncrementally() when the answer's type is INCR. The conversions share one window and one
 * deadline, so a slow format uses up the time of those after it.
 */
#include "pasteboard/X11SelectionReader.h"

#include <QString>

#include <xcb/xcb.h>

#include <poll.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

namespace {

// xcb hands out replies and events as malloc'd blocks that the caller owns, so they must go back
// through free, not delete.
struct FreeDeleter
{
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, FreeDeleter>;

// One read: a connection, a window that receives the data, and the selection asked for.
class Session
{
public:
    // Leaves m_window at 0 when the connection fails or no screen is found, which is how isOpen()
    // tells that the other methods must not be used.
    explicit Session(const QByteArray& displayName)
    {
        int screenNumber = 0;
        m_connection = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screenNumber);
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        // The iterator can only step forward: screen number 1 takes one step from the first screen
        // to the second.
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
            xcb_screen_next(&screens);
        if (screens.rem == 0)
            return;
        m_window = xcb_generate_id(m_connection);
        // An incremental transfer announces its pieces only through property changes on this
        // window; without this mask takeIncrementally() would wait until the deadline.
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screens.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        m_incr = atom("INCR");
    }

    ~Session()
    {
        // xcb_connect returns an object even when connecting fails, and that object needs
        // disconnecting too. The server destroys the window when the connection closes.
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    bool isOpen() const { return m_window != 0 && !xcb_connection_has_error(m_connection); }

    xcb_atom_t atom(const QByteArray& name)
    {
        const auto cookie = xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData());
        const Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookie, nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    QByteArray atomName(xcb_atom_t atom)
    {
        const Owned<xcb_get_atom_name_reply_t> reply(
            xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, atom), nullptr));
        if (!reply)
            return {};
        return QByteArray(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
    }

    bool hasOwner(xcb_atom_t selection)
    {
        const Owned<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, selection), nullptr));
        return reply && reply->owner != XCB_WINDOW_NONE;
    }

    // How one conversion ended. A lost connection also counts as late, because waitForEvent()
    // returns null for it just as for an expired deadline.
    enum class Outcome
    {
        received,
        refused,
        late,
        tooLarge
    };

    // Asks the owner for one format. Each format lands on a property named after it, so an answer that comes
    // after its time cannot be taken for the answer to a later question.
    Outcome convert(xcb_atom_t selection, xcb_atom_t target, QDeadlineTimer deadline, QByteArray* bytes)
    {
        // Clears what an earlier conversion may have left under this name, so that old bytes are
        // not read as the new answer.
        xcb_delete_property(m_connection, m_window, target);
        xcb_convert_selection(m_connection, m_window, selection, target, target, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        for (;;) {
            const Owned<xcb_generic_event_t> event(waitForEvent(deadline));
            if (!event)
                return Outcome::late;
            // The top bit marks events sent by another client, as the owner's SelectionNotify is,
            // so it is masked off before comparing. Property changes are dropped in this loop,
            // among them the one for the INCR marker itself, which precedes the notification.
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                continue;
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
            if (notify->requestor != m_window || notify->selection != selection || notify->target != target)
                continue;
            if (notify->property == XCB_ATOM_NONE)
                return Outcome::refused;
            break;
        }
        xcb_atom_t type = XCB_ATOM_NONE;
        Outcome outcome = takeProperty(target, bytes, &type);
        // For INCR the property holds a size hint instead of content. takeProperty() has already
        // deleted it, and that deletion tells the owner to start sending pieces.
        if (outcome != Outcome::received || type != m_incr)
            return outcome;
        return takeIncrementally(target, deadline, bytes);
    }

private:
    xcb_generic_event_t* waitForEvent(QDeadlineTimer deadline)
    {
        for (;;) {
            // Looked at before the deadline and before poll(): xcb may have queued events while
            // reading a reply, and poll() on the socket would not wake for those. An event that is
            // already there is therefore delivered even when the time is up.
            if (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
                return event;
            if (xcb_connection_has_error(m_connection))
                return nullptr;
            const qint64 left = deadline.remainingTime();
            if (left == 0)
                return nullptr;
            // A deadline that never expires reports -1, which poll() takes as no limit. The result
            // of poll() is not needed, since the loop checks events, connection and time again
            // after every wake-up.
            pollfd descriptor{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&descriptor, 1, left < 0 ? -1 : int(left));
        }
    }

    Outcome takeProperty(xcb_atom_t property, QByteArray* bytes, xcb_atom_t* type)
    {
        // The length is counted in 4-byte words, one more than the limit holds: 16 MiB / 4 + 1 =
        // 4194305. Larger data shows up as bytes_after above zero or as a length over the limit.
        const uint32_t words = uint32_t(X11SelectionReader::kMaxFormatBytes / 4 + 1);
        const Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 1, m_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, words),
            nullptr));
        if (!reply)
            return Outcome::refused;
        const int length = xcb_get_property_value_length(reply.get());
        // The sum covers the pieces taken so far, so the limit holds for a whole incremental
        // transfer: with 15 MiB gathered, a 2 MiB piece is too large. Nothing is appended in that
        // case.
        if (reply->bytes_after > 0 || bytes->size() + length > X11SelectionReader::kMaxFormatBytes)
            return Outcome::tooLarge;
        *type = reply->type;
        bytes->append(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
        return Outcome::received;
    }

    // Large data comes in pieces: each piece the owner writes is taken (deleting it asks for the next) until
    // an empty one ends it.
    Outcome takeIncrementally(xcb_atom_t property, QDeadlineTimer deadline, QByteArray* bytes)
    {
        // Drops the size hint that convert() read from the INCR property, which would otherwise
        // stand in front of the content.
        bytes->clear();
        for (;;) {
            const Owned<xcb_generic_event_t> event(waitForEvent(deadline));
            if (!event)
                return Outcome::late;
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                continue;
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            // Taking a piece deletes the property, which raises a change event as well; only a
            // newly written value announces a piece.
            if (change->window != m_window || change->atom != property ||
                change->state != XCB_PROPERTY_NEW_VALUE)
                continue;
            const qsizetype before = bytes->size();
            xcb_atom_t type = XCB_ATOM_NONE;
            const Outcome outcome = takeProperty(property, bytes, &type);
            if (outcome != Outcome::received)
                return outcome;
            // No growth means that the piece was empty, the owner's sign that the transfer is
            // complete.
            if (bytes->size() == before)
                return Outcome::received;
        }
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = 0;
    xcb_atom_t m_incr = XCB_ATOM_NONE;
};

// Formats that describe the selection or its owner rather than hold its content, and the names of X's own
// text types, which the plain text stands for.
bool isContentFormat(const QByteArray& name)
{
    // The slash separates MIME names from X targets: "image/png" passes, "TARGETS" and
    // "UTF8_STRING" do not. An atom whose name could not be fetched is empty and drops out as
    // well.
    return name.contains('/') && name != "application/x-qt-image";
}

} // namespace

X11SelectionReader::Result X11SelectionReader::read(const QByteArray& displayName,
                                                    const QByteArray& selectionName, bool textOnly,
                                                    QDeadlineTimer deadline)
{
    Result result;
    Session session(displayName);
    if (!session.isOpen())
        return result;
    result.connected = true;
    const xcb_atom_t selection = session.atom(selectionName);
    // A selection without an owner gives an empty snapshot with `connected` true, which sets it
    // apart from an unreachable server.
    if (!session.hasOwner(selection))
        return result;

    QByteArray list;
    // Only lateness ends the read here. When the owner refuses TARGETS, the list stays empty and
    // the loops below find nothing to ask for.
    if (session.convert(selection, session.atom("TARGETS"), deadline, &list) == Session::Outcome::late) {
        result.leftOut << QStringLiteral("TARGETS");
        return result;
    }
    QList<xcb_atom_t> offered;
    // The bound drops an incomplete atom at the end: 10 bytes give the atoms at 0 and 4, and the
    // last 2 bytes are ignored.
    for (qsizetype at = 0; at + qsizetype(sizeof(xcb_atom_t)) <= list.size(); at += sizeof(xcb_atom_t))
        offered << *reinterpret_cast<const xcb_atom_t*>(list.constData() + at);

    // The plain text first, in the best encoding offered; then the other text types; then the rest.
    struct Wanted
    {
        xcb_atom_t target;
        QByteArray name;
    };
    QList<Wanted> textCandidates;
    QList<Wanted> others;
    for (const QByteArray& name :
         {QByteArrayLiteral("UTF8_STRING"), QByteArrayLiteral("text/plain;charset=utf-8"),
          QByteArrayLiteral("text/plain"), QByteArrayLiteral("STRING")}) {
        const xcb_atom_t target = session.atom(name);
        if (offered.contains(target))
            textCandidates << Wanted{target, name};
    }
    if (!textOnly) {
        QList<Wanted> rest;
        for (const xcb_atom_t target : std::as_const(offered)) {
            const QByteArray name = session.atomName(target);
            // The plain text is kept as "text/plain" above; each other form of it the owner names (as
            // "text/plain;charset=utf-8", which browsers ask for by that name) is kept as well, so that it
            // comes back.
            if (!isContentFormat(name) || name == "text/plain")
                continue;
            if (name.startsWith("text/"))
                others << Wanted{target, name};
            else
                rest << Wanted{target, name};
        }
        // Text goes before the rest because time may run out: an offer of image/png, text/html,
        // text/rtf is read as text/html, text/rtf, image/png.
        others << rest;
    }

    // Returns true only when the format was stored. Once the deadline has passed, the remaining
    // formats are listed in `leftOut` without asking the owner; a refused format is not listed.
    auto take = [&](const Wanted& wanted, const QString& format, bool latin1) {
        if (deadline.hasExpired()) {
            result.leftOut << QString::fromLatin1(wanted.name);
            return false;
        }
        QByteArray bytes;
        switch (session.convert(selection, wanted.target, deadline, &bytes)) {
        case Session::Outcome::received:
            // STRING is Latin-1 and is re-encoded so that "text/plain" holds UTF-8: the byte E9
            // becomes C3 A9. Other formats keep their bytes unchanged.
            result.snapshot.formats.append({format, latin1 ? QString::fromLatin1(bytes).toUtf8() : bytes});
            return true;
        case Session::Outcome::refused:
            return false;
        case Session::Outcome::late:
        case Session::Outcome::tooLarge:
            result.leftOut << QString::fromLatin1(wanted.name);
            return false;
        }
        return false;
    };
    // Stops at the first encoding that arrives, so "text/plain" is stored at most once by this
    // loop; a failed one gives way to the next.
    for (const Wanted& wanted : std::as_const(textCandidates)) {
        if (take(wanted, QStringLiteral("text/plain"), wanted.name == "STRING"))
            break;
    }
    for (const Wanted& wanted : std::as_const(others))
        take(wanted, QString::fromLatin1(wanted.name), false);
    return result;
}
