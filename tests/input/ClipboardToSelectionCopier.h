#pragma once

#include "SelectionOwnerChanges.h"
#include "XSelectionOwner.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QMutex>
#include <QMutexLocker>

#include <xcb/xfixes.h>

#include <atomic>
#include <cstdlib>

// A clipboard manager that copies every new clipboard to the primary selection, as CopyQ does with "copy
// clipboard to selection" on: it hears of each new clipboard owner, asks it for its text and takes the
// primary selection with that text. The test may hold its copies: a copy read while held waits, in order,
// until the test lands one and drops the others, the way CopyQ drops a copy that a slower one outlived.
class ClipboardToSelectionCopier
{
public:
    bool start()
    {
        if (!m_x.connect(XCB_EVENT_MASK_PROPERTY_CHANGE))
            return false;
        m_connection = m_x.connection();
        m_window = m_x.window();
        m_clipboard = m_x.atom("CLIPBOARD");
        m_targets = m_x.atom("TARGETS");
        m_utf8 = m_x.atom("UTF8_STRING");
        m_plain = m_x.atom("text/plain");
        m_textProperty = m_x.atom("TALVO_COPIER_TEXT");
        const std::optional<uint8_t> xfixesEvent = watchSelectionOwners(m_connection, m_window, m_clipboard);
        if (!xfixesEvent)
            return false;
        m_xfixesEvent = *xfixesEvent;
        m_x.serve([this](const xcb_generic_event_t& event) { handle(event); });
        return true;
    }

    ~ClipboardToSelectionCopier() { m_x.stop(); }

    // Copies read from now on wait for land() or drop().
    void hold() { m_held = true; }
    // The copies read while held, oldest first.
    QByteArrayList waiting() const
    {
        QMutexLocker lock(&m_mutex);
        return m_waiting;
    }
    // Takes the primary selection with the oldest copy waiting and drops the others.
    void landFirst()
    {
        QMutexLocker lock(&m_mutex);
        if (!m_waiting.isEmpty())
            own(m_waiting.first());
        m_waiting.clear();
    }
    void dropAll()
    {
        QMutexLocker lock(&m_mutex);
        m_waiting.clear();
    }
    // The text of the primary selection the copier took last; null before it took one.
    QByteArray owned() const
    {
        QMutexLocker lock(&m_mutex);
        return m_owned;
    }

private:
    // With the mutex held.
    void own(const QByteArray& text)
    {
        m_owned = text;
        xcb_set_selection_owner(m_connection, m_window, XCB_ATOM_PRIMARY, XCB_CURRENT_TIME);
        // The X server has made the copier the owner before anyone hears that it acted.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    void took(const xcb_selection_notify_event_t& notify)
    {
        if (notify.selection != m_clipboard || notify.property == XCB_ATOM_NONE)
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
        QMutexLocker lock(&m_mutex);
        if (m_held)
            m_waiting.append(text);
        else
            own(text);
    }

    void answer(const xcb_selection_request_event_t& request)
    {
        if (request.selection != XCB_ATOM_PRIMARY) {
            m_x.tell(request, XCB_ATOM_NONE);
        } else if (request.target == m_targets) {
            const xcb_atom_t list[] = {m_targets, m_utf8, m_plain};
            m_x.answer(request, XCB_ATOM_ATOM, 32, 3, list);
        } else if (request.target == m_utf8 || request.target == m_plain) {
            m_x.answer(request, owned());
        } else {
            m_x.tell(request, XCB_ATOM_NONE);
        }
    }

    void handle(const xcb_generic_event_t& event)
    {
        const uint8_t kind = event.response_type & 0x7f;
        if (kind == m_xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto& change = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
            if (change.owner != XCB_WINDOW_NONE && change.owner != m_window) {
                xcb_convert_selection(m_connection, m_window, m_clipboard, m_utf8, m_textProperty,
                                      change.selection_timestamp);
                xcb_flush(m_connection);
            }
        } else if (kind == XCB_SELECTION_NOTIFY) {
            took(reinterpret_cast<const xcb_selection_notify_event_t&>(event));
        } else if (kind == XCB_SELECTION_REQUEST) {
            answer(reinterpret_cast<const xcb_selection_request_event_t&>(event));
        }
    }

    xcb_connection_t* m_connection = nullptr;
    uint8_t m_xfixesEvent = 0;
    xcb_window_t m_window = 0;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_targets = XCB_ATOM_NONE;
    xcb_atom_t m_utf8 = XCB_ATOM_NONE;
    xcb_atom_t m_plain = XCB_ATOM_NONE;
    xcb_atom_t m_textProperty = XCB_ATOM_NONE;
    std::atomic<bool> m_held = false;
    mutable QMutex m_mutex;
    QByteArrayList m_waiting;
    QByteArray m_owned;
    XSelectionOwner m_x;
};
