#pragma once

#include "SelectionOwnerChanges.h"
#include "XSelectionOwner.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>

#include <xcb/xfixes.h>

#include <atomic>
#include <cstdlib>

// A program that copies every new clipboard the moment it appears, over a connection of its own, on a thread
// of its own: it asks the new owner for its list of formats and for its text at once, as GNOME's window
// manager does to keep the clipboard alive when its owner quits. When the owner lets the clipboard go, the
// keeper owns it with the copy of the last owner's text (a new owner's clipboard replaces the copy, even one
// without text). A manager that takes every clipboard back also makes the copy the clipboard, owning it
// itself with the same text.
class ClipboardKeeper
{
public:
    enum Mode
    {
        copies,
        takesBack
    };

    bool start(Mode mode)
    {
        m_mode = mode;
        if (!m_x.connect(XCB_EVENT_MASK_PROPERTY_CHANGE))
            return false;
        m_connection = m_x.connection();
        m_window = m_x.window();
        m_clipboard = m_x.atom("CLIPBOARD");
        m_targets = m_x.atom("TARGETS");
        m_utf8 = m_x.atom("UTF8_STRING");
        m_plain = m_x.atom("text/plain");
        m_listProperty = m_x.atom("TALVO_KEEPER_TARGETS");
        m_textProperty = m_x.atom("TALVO_KEEPER_TEXT");
        const std::optional<uint8_t> xfixesEvent = watchSelectionOwners(m_connection, m_window, m_clipboard);
        if (!xfixesEvent)
            return false;
        m_xfixesEvent = *xfixesEvent;
        m_x.serve([this](const xcb_generic_event_t& event) { handle(event); });
        return true;
    }

    ~ClipboardKeeper() { m_x.stop(); }

    // Texts copied so far, the last one, and the clipboards taken back.
    int copied() const { return m_copied; }
    QByteArray lastCopy() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lastCopy;
    }
    int takenBack() const { return m_takenBack; }
    // Clipboards let go that the keeper took with its copy.
    int keptAlive() const { return m_keptAlive; }
    // New owners of the clipboard the keeper has heard of and acted on (itself and nobody among them).
    int ownersSeen() const { return m_ownersSeen; }

private:
    void copy(xcb_timestamp_t time)
    {
        m_kept.clear();
        xcb_convert_selection(m_connection, m_window, m_clipboard, m_targets, m_listProperty, time);
        xcb_convert_selection(m_connection, m_window, m_clipboard, m_utf8, m_textProperty, time);
        xcb_flush(m_connection);
    }

    void took(const xcb_selection_notify_event_t& notify)
    {
        if (notify.target != m_utf8 || notify.property == XCB_ATOM_NONE)
            return;
        auto* reply = xcb_get_property_reply(m_connection,
                                             xcb_get_property(m_connection, 1, m_window, notify.property,
                                                              XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
                                             nullptr);
        if (!reply)
            return;
        const QByteArray text(static_cast<const char*>(xcb_get_property_value(reply)),
                              xcb_get_property_value_length(reply));
        std::free(reply);
        {
            QMutexLocker lock(&m_mutex);
            m_lastCopy = text;
        }
        ++m_copied;
        m_kept = text;
        if (m_mode != takesBack)
            return;
        m_owned = text;
        xcb_set_selection_owner(m_connection, m_window, m_clipboard, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        ++m_takenBack;
    }

    void keepAlive()
    {
        m_owned = m_kept;
        xcb_set_selection_owner(m_connection, m_window, m_clipboard, XCB_CURRENT_TIME);
        // The X server has made the keeper the owner before anyone hears that it acted.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        ++m_keptAlive;
    }

    void answer(const xcb_selection_request_event_t& request)
    {
        if (request.target == m_targets) {
            const xcb_atom_t list[] = {m_targets, m_utf8, m_plain};
            m_x.answer(request, XCB_ATOM_ATOM, 32, 3, list);
        } else if (request.target == m_utf8 || request.target == m_plain) {
            m_x.answer(request, m_owned);
        } else {
            m_x.tell(request, XCB_ATOM_NONE);
        }
    }

    void handle(const xcb_generic_event_t& event)
    {
        const uint8_t kind = event.response_type & 0x7f;
        if (kind == m_xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto& change = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
            if (change.owner != XCB_WINDOW_NONE && change.owner != m_window)
                copy(change.selection_timestamp);
            else if (change.owner == XCB_WINDOW_NONE && !m_kept.isNull())
                keepAlive();
            ++m_ownersSeen;
        } else if (kind == XCB_SELECTION_NOTIFY) {
            took(reinterpret_cast<const xcb_selection_notify_event_t&>(event));
        } else if (kind == XCB_SELECTION_REQUEST) {
            answer(reinterpret_cast<const xcb_selection_request_event_t&>(event));
        }
    }

    Mode m_mode = copies;
    xcb_connection_t* m_connection = nullptr;
    uint8_t m_xfixesEvent = 0;
    xcb_window_t m_window = 0;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_targets = XCB_ATOM_NONE;
    xcb_atom_t m_utf8 = XCB_ATOM_NONE;
    xcb_atom_t m_plain = XCB_ATOM_NONE;
    xcb_atom_t m_listProperty = XCB_ATOM_NONE;
    xcb_atom_t m_textProperty = XCB_ATOM_NONE;
    QByteArray m_owned;
    // The text of the last owner's clipboard; null when it had none.
    QByteArray m_kept;
    mutable QMutex m_mutex;
    QByteArray m_lastCopy;
    std::atomic<int> m_copied = 0;
    std::atomic<int> m_takenBack = 0;
    std::atomic<int> m_keptAlive = 0;
    std::atomic<int> m_ownersSeen = 0;
    XSelectionOwner m_x;
};
