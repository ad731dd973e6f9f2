#pragma once

#include "XSelectionOwner.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>

#include <algorithm>
#include <atomic>
#include <cstdlib>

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
        if (!m_x.connect())
            return false;
        m_connection = m_x.connection();
        m_window = m_x.window();
        m_clipboard = m_x.atom(selection);
        m_targets = m_x.atom("TARGETS");
        m_incr = m_x.atom("INCR");
        m_targetsDelayMs = targetsDelayMs;
        for (const Format& format : formats)
            m_formats.insert(m_x.atom(format.name), format);
        xcb_set_selection_owner(m_connection, m_window, m_clipboard, XCB_CURRENT_TIME);
        const auto reply = xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, m_clipboard), nullptr);
        const bool owns = reply && reply->owner == m_window;
        std::free(reply);
        if (!owns)
            return false;
        m_clock.start();
        m_x.serve([this](const xcb_generic_event_t& event) { handle(event); }, [this] { answerDue(); });
        return true;
    }

    ~SlowClipboardOwner() { m_x.stop(); }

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

    void answer(const xcb_selection_request_event_t& request)
    {
        if (request.target == m_targets) {
            QList<xcb_atom_t> list{m_targets};
            list << m_formats.keys();
            m_x.answer(request, XCB_ATOM_ATOM, 32, uint32_t(list.size()), list.constData());
        } else if (m_formats.contains(request.target) && m_formats[request.target].pieceBytes > 0) {
            const Format& format = m_formats[request.target];
            // The reader's deletions of the property are what ask for the next piece.
            const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(m_connection, request.requestor, XCB_CW_EVENT_MASK, &events);
            m_transfers.append({request.requestor, XSelectionOwner::answerProperty(request), request.target,
                                format.bytes, format.pieceBytes});
            const uint32_t size = uint32_t(format.bytes.size());
            m_x.answer(request, m_incr, 32, 1, &size);
        } else if (m_formats.contains(request.target)) {
            m_x.answer(request, m_formats[request.target].bytes);
        } else {
            m_x.tell(request, XCB_ATOM_NONE);
        }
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

    void handle(const xcb_generic_event_t& event)
    {
        if ((event.response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(event);
            if (change.state == XCB_PROPERTY_DELETE)
                sendNextPiece(change);
        }
        if ((event.response_type & 0x7f) == XCB_SELECTION_REQUEST) {
            const auto& request = reinterpret_cast<const xcb_selection_request_event_t&>(event);
            ++m_requests;
            const int delay = request.target == m_targets          ? m_targetsDelayMs
                              : m_formats.contains(request.target) ? m_formats[request.target].delayMs
                                                                   : 0;
            if (delay != kNever)
                m_pending.append({request, m_clock.elapsed() + delay});
        }
    }

    void answerDue()
    {
        for (qsizetype i = 0; i < m_pending.size();) {
            if (m_pending[i].dueMs <= m_clock.elapsed()) {
                answer(m_pending[i].request);
                m_pending.removeAt(i);
            } else {
                ++i;
            }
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
    // Requests waiting for their delay, on the clock started with the owner.
    QElapsedTimer m_clock;
    QList<Pending> m_pending;
    std::atomic<int> m_requests = 0;
    XSelectionOwner m_x;
};
