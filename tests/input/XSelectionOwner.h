#pragma once

#include <QByteArray>

#include <xcb/xcb.h>

#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

// The X side of a test program that owns a selection: a window on a connection of its own, whose events are
// handled on a thread of its own, and the answers to other programs' requests for the selection.
class XSelectionOwner
{
public:
    ~XSelectionOwner()
    {
        stop();
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    // Connects and makes the window, with `events` (an X event mask) selected on it.
    bool connect(uint32_t events = 0)
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return false;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        return true;
    }

    // Hands each event to `handle` on the thread, and runs `idle` after each round of them, until stop().
    void serve(std::function<void(const xcb_generic_event_t&)> handle, std::function<void()> idle = {})
    {
        m_thread = std::thread([this, handle = std::move(handle), idle = std::move(idle)] {
            while (!m_stop) {
                while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                    handle(*event);
                    std::free(event);
                }
                if (idle)
                    idle();
                pollfd descriptor{xcb_get_file_descriptor(m_connection), POLLIN, 0};
                ::poll(&descriptor, 1, 5);
            }
        });
    }

    // Ends the thread; the owner calls it before what its handlers use goes away.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    xcb_connection_t* connection() const { return m_connection; }
    xcb_window_t window() const { return m_window; }

    xcb_atom_t atom(const QByteArray& name)
    {
        auto* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData()), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    // Where the answer to `request` goes: the property it names, or, from programs that name none, the
    // target itself.
    static xcb_atom_t answerProperty(const xcb_selection_request_event_t& request)
    {
        return request.property == XCB_ATOM_NONE ? request.target : request.property;
    }

    // Answers `request` with `length` items of `format` bits each.
    void answer(const xcb_selection_request_event_t& request, xcb_atom_t type, uint8_t format,
                uint32_t length, const void* data)
    {
        const xcb_atom_t property = answerProperty(request);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, type, format,
                            length, data);
        tell(request, property);
    }

    // Answers `request` with bytes of its own target's type.
    void answer(const xcb_selection_request_event_t& request, const QByteArray& bytes)
    {
        answer(request, request.target, 8, uint32_t(bytes.size()), bytes.constData());
    }

    // Tells the requestor that its answer is in `property`; XCB_ATOM_NONE refuses the request.
    void tell(const xcb_selection_request_event_t& request, xcb_atom_t property)
    {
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

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
};
