#include "pasteboard/X11SelectionRequests.h"

#include <QSocketNotifier>

#include <xcb/record.h>
#include <xcb/xcb.h>
// xcb_poll_for_reply: the recording's replies, one after another, without waiting.
#include <xcb/xcbext.h>

#include <cstdlib>
#include <cstring>

namespace {

// The core request that asks a selection's owner for a format.
constexpr quint8 kConvertSelection = 24;
// What a recorded reply carries: requests from a client, and the start of the recording.
constexpr quint8 kFromClient = 1;

quint32 word(const quint8* at, bool swapped)
{
    quint32 value = 0;
    std::memcpy(&value, at, 4);
    return swapped ? __builtin_bswap32(value) : value;
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

} // namespace

X11SelectionRequests::X11SelectionRequests(std::function<void(const Request&)> seen, QObject* parent)
    : QObject(parent)
    , m_seen(std::move(seen))
{}

X11SelectionRequests::~X11SelectionRequests()
{
    stop();
}

bool X11SelectionRequests::start()
{
    if (m_data)
        return true;
    m_control = xcb_connect(nullptr, nullptr);
    m_data = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_control) || xcb_connection_has_error(m_data)) {
        stop();
        return false;
    }
    const xcb_query_extension_reply_t* record = xcb_get_extension_data(m_control, &xcb_record_id);
    if (!record || !record->present) {
        stop();
        return false;
    }
    xcb_record_query_version_reply_t* version = xcb_record_query_version_reply(
        m_control, xcb_record_query_version(m_control, XCB_RECORD_MAJOR_VERSION, XCB_RECORD_MINOR_VERSION),
        nullptr);
    std::free(version);
    m_clipboardAtom = internAtom(m_control, "CLIPBOARD");
    m_primaryAtom = XCB_ATOM_PRIMARY;
    m_targetsAtom = internAtom(m_control, "TARGETS");

    // Only the requests for a selection's content, of every client, those that connect later too.
    xcb_record_range_t range{};
    range.core_requests.first = kConvertSelection;
    range.core_requests.last = kConvertSelection;
    const xcb_record_client_spec_t clients = XCB_RECORD_CS_ALL_CLIENTS;
    m_context = xcb_generate_id(m_control);
    xcb_generic_error_t* error = xcb_request_check(
        m_control, xcb_record_create_context_checked(m_control, m_context, 0, 1, 1, &clients, &range));
    if (error) {
        std::free(error);
        m_context = 0;
        stop();
        return false;
    }
    // The recording streams as replies to this one request, on a connection that makes no other.
    m_sequence = xcb_record_enable_context(m_data, m_context).sequence;
    xcb_flush(m_data);
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_data), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11SelectionRequests::readReplies);
    return true;
}

void X11SelectionRequests::readReplies()
{
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (!xcb_poll_for_reply(m_data, m_sequence, &reply, &error)) {
            if (xcb_connection_has_error(m_data))
                stop();
            return;
        }
        std::free(error);
        if (!reply) {
            // The recording ended (the server disabled the context): nothing more comes.
            stop();
            return;
        }
        const auto* recorded = static_cast<const xcb_record_enable_context_reply_t*>(reply);
        if (recorded->category == kFromClient)
            handle(xcb_record_enable_context_data(recorded), xcb_record_enable_context_data_length(recorded),
                   recorded->xid_base, recorded->client_swapped != 0);
        std::free(reply);
    }
}

void X11SelectionRequests::handle(const quint8* data, qsizetype size, quint32 client, bool swapped)
{
    // One or more requests of one client, each as the client sent it: ConvertSelection is the opcode, a
    // pad byte, its length in words, then requestor, selection, target, property and time.
    while (size >= 24) {
        quint16 words = 0;
        std::memcpy(&words, data + 2, 2);
        if (swapped)
            words = __builtin_bswap16(words);
        const qsizetype length = qsizetype(words) * 4;
        if (length < 24 || length > size)
            return;
        if (data[0] == kConvertSelection) {
            const quint32 selection = word(data + 8, swapped);
            const quint32 target = word(data + 12, swapped);
            if ((selection == m_clipboardAtom || selection == m_primaryAtom) && m_seen)
                m_seen({client, selection == m_clipboardAtom, target == m_targetsAtom});
        }
        data += length;
        size -= length;
    }
}

void X11SelectionRequests::stop()
{
    m_notifier.reset();
    if (m_control && m_context != 0 && !xcb_connection_has_error(m_control)) {
        xcb_record_disable_context(m_control, m_context);
        xcb_record_free_context(m_control, m_context);
        xcb_flush(m_control);
    }
    m_context = 0;
    if (m_data)
        xcb_disconnect(m_data);
    if (m_control)
        xcb_disconnect(m_control);
    m_data = nullptr;
    m_control = nullptr;
}
