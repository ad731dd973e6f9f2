#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

// A program owning the X11 clipboard over a connection of its own, on a thread of its own, that hands over
// each of its formats after a delay of its choosing, or never, the way a busy or hung program does. A format
// may be handed over in pieces (the INCR transfer programs use for data larger than one property).
class SlowClipboardOwner
{
public:
    static constexpr int kNever = -1;

    struct Format
    {
        QByteArray name;
        QByteArray bytes;
        int delayMs = 0;    // kNever: the request is never answered
        int pieceBytes = 0; // over 0: sent in pieces of this size, one each time the reader takes the last
    };

    // `targetsDelayMs` delays (or, with kNever, withholds) the list of formats itself. `selection` names the
    // selection taken: CLIPBOARD or PRIMARY.
    bool start(const QList<Format>& formats, int targetsDelayMs,
               const QByteArray& selection = QByteArrayLiteral("CLIPBOARD"))
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return false;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        m_clipboard = atom(selection);
        m_targets = atom("TARGETS");
        m_incr = atom("INCR");
        m_targetsDelayMs = targetsDelayMs;
        for (const Format& format : formats)
            m_formats.insert(atom(format.name), format);
        xcb_set_selection_owner(m_connection, m_window, m_clipboard, XCB_CURRENT_TIME);
        const auto reply = xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, m_clipboard), nullptr);
        const bool owns = reply && reply->owner == m_window;
        std::free(reply);
        if (!owns)
            return false;
        m_thread = std::thread([this] { serve(); });
        return true;
    }

    ~SlowClipboardOwner()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    // Requests received so far.
    int requests() const { return m_requests; }
    // Pieces written so far in transfers by pieces, and the transfers that ran to their end.
    int piecesSent() const { return m_piecesSent; }
    int transfersEnded() const { return m_transfersEnded; }

private:
    struct Pending
    {
        xcb_selection_request_event_t request;
        qint64 dueMs;
    };
    // A transfer by pieces: the next piece goes out once the reader deletes the property.
    struct Transfer
    {
        xcb_window_t requestor;
        xcb_atom_t property;
        xcb_atom_t type;
        QByteArray bytes;
        int pieceBytes;
        qsizetype sent = 0;
        bool ended = false;
    };

    xcb_atom_t atom(const QByteArray& name)
    {
        auto* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData()), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    void answer(const xcb_selection_request_event_t& request)
    {
        xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        if (request.target == m_targets) {
            QList<xcb_atom_t> list{m_targets};
            list << m_formats.keys();
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                XCB_ATOM_ATOM, 32, uint32_t(list.size()), list.constData());
        } else if (m_formats.contains(request.target) && m_formats[request.target].pieceBytes > 0) {
            const Format& format = m_formats[request.target];
            // The reader's deletions of the property are what ask for the next piece.
            const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(m_connection, request.requestor, XCB_CW_EVENT_MASK, &events);
            const uint32_t size = uint32_t(format.bytes.size());
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, m_incr, 32,
                                1, &size);
            m_transfers.append(
                {request.requestor, property, request.target, format.bytes, format.pieceBytes});
        } else if (m_formats.contains(request.target)) {
            const QByteArray& bytes = m_formats[request.target].bytes;
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                request.target, 8, uint32_t(bytes.size()), bytes.constData());
        } else {
            property = XCB_ATOM_NONE;
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = property;
        xcb_send_event(m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        xcb_flush(m_connection);
    }

    // The reader took the property: the next piece, or an empty one that ends the transfer.
    void sendNextPiece(const xcb_property_notify_event_t& change)
    {
        for (qsizetype i = 0; i < m_transfers.size(); ++i) {
            Transfer& transfer = m_transfers[i];
            if (transfer.requestor != change.window || transfer.property != change.atom)
                continue;
            if (transfer.ended) {
                m_transfers.removeAt(i);
                ++m_transfersEnded;
                return;
            }
            const qsizetype length =
                std::min<qsizetype>(transfer.pieceBytes, transfer.bytes.size() - transfer.sent);
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property,
                                transfer.type, 8, uint32_t(length),
                                transfer.bytes.constData() + transfer.sent);
            xcb_flush(m_connection);
            transfer.sent += length;
            if (length > 0)
                ++m_piecesSent;
            else
                transfer.ended = true;
            return;
        }
    }

    void serve()
    {
        QElapsedTimer clock;
        clock.start();
        QList<Pending> pending;
        while (!m_stop) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                    const auto change = *reinterpret_cast<xcb_property_notify_event_t*>(event);
                    if (change.state == XCB_PROPERTY_DELETE)
                        sendNextPiece(change);
                }
                if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
                    const auto request = *reinterpret_cast<xcb_selection_request_event_t*>(event);
                    ++m_requests;
                    const int delay = request.target == m_targets          ? m_targetsDelayMs
                                      : m_formats.contains(request.target) ? m_formats[request.target].delayMs
                                                                           : 0;
                    if (delay != kNever)
                        pending.append({request, clock.elapsed() + delay});
                }
                std::free(event);
            }
            for (qsizetype i = 0; i < pending.size();) {
                if (pending[i].dueMs <= clock.elapsed()) {
                    answer(pending[i].request);
                    pending.removeAt(i);
                } else {
                    ++i;
                }
            }
            pollfd descriptor{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&descriptor, 1, 5);
        }
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = 0;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_targets = XCB_ATOM_NONE;
    xcb_atom_t m_incr = XCB_ATOM_NONE;
    QList<Transfer> m_transfers;
    std::atomic<int> m_piecesSent = 0;
    std::atomic<int> m_transfersEnded = 0;
    int m_targetsDelayMs = 0;
    QMap<xcb_atom_t, Format> m_formats;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_requests = 0;
};
