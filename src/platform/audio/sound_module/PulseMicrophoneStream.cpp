/*
 * Records the default source and hands its bytes to an owner on another thread. open() connects,
 * finds the source and starts the stream; from then on onRead() runs on libpulse's thread and
 * appends to m_arrived under m_mutex, and readAll() takes it all away. Events cross over as queued
 * calls on m_receiver, so the owner's handlers do not run on libpulse's thread.
 */
#include "PulseMicrophoneStream.h"

#include <QMetaObject>

#include <pulse/context.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

std::unique_ptr<PulseMicrophoneStream> PulseMicrophoneStream::open(const SoundSystem::StreamFormat& format,
                                                                   SoundSystem::StreamEvents events,
                                                                   SoundSystem::Opened& opened)
{
    std::unique_ptr<PulseMicrophoneStream> stream(new PulseMicrophoneStream);
    const QString source =
        stream->m_connection.connect("Talvo") ? stream->m_connection.defaultSourceName() : QString();
    if (source.isEmpty()) {
        opened.noMicrophone = true;
        return nullptr;
    }
    opened.description = stream->m_connection.sourceDescription(source);
    if (opened.description.isEmpty())
        opened.description = source;
    stream->m_events = std::move(events);
    // On failure the half-made stream goes with the unique_ptr, and the destructor takes it down
    // as it would a running one.
    if (!stream->connect(format, source)) {
        opened.code = kOpenError;
        return nullptr;
    }
    return stream;
}

PulseMicrophoneStream::~PulseMicrophoneStream()
{
    if (!m_stream)
        return;
    // Under the lock, while the loop runs; no callback comes after it, so nothing more is posted.
    PulseConnection::Lock lock(m_connection);
    // The callbacks come off before the disconnect: its own change of state would otherwise reach
    // onState() and count as a stream that broke.
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
}

bool PulseMicrophoneStream::connect(const SoundSystem::StreamFormat& format, const QString& source)
{
    const pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(format.sampleRate), uint8_t(format.channelCount)};
    PulseConnection::Lock lock(m_connection);
    m_stream = pa_stream_new(m_connection.context(), "Talvo microphone", &spec, nullptr);
    if (!m_stream)
        return false;
    pa_stream_set_state_callback(m_stream, &PulseMicrophoneStream::onState, this);
    pa_stream_set_read_callback(m_stream, &PulseMicrophoneStream::onRead, this);
    // The server hands over what it has each `bufferBytes`.
    pa_buffer_attr buffer;
    buffer.maxlength = uint32_t(-1);
    buffer.tlength = uint32_t(-1);
    buffer.prebuf = uint32_t(-1);
    buffer.minreq = uint32_t(-1);
    buffer.fragsize = uint32_t(format.bufferBytes);
    const QByteArray name = source.toUtf8();
    if (pa_stream_connect_record(m_stream, name.constData(), &buffer, PA_STREAM_ADJUST_LATENCY) < 0)
        return false;
    // The state is looked at before each wait, so one already reached is not waited for. The wait
    // gives up the lock while it sleeps, which lets libpulse's thread run onState(), whose wake
    // ends it.
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(m_stream);
        if (state == PA_STREAM_READY) {
            m_active = true;
            return true;
        }
        if (!PA_STREAM_IS_GOOD(state))
            return false;
        pa_threaded_mainloop_wait(m_connection.loop());
    }
}

void PulseMicrophoneStream::onState(pa_stream* stream, void* data)
{
    auto* self = static_cast<PulseMicrophoneStream*>(data);
    PulseConnection::wake(self->m_connection.loop());
    // Until the stream is ready m_active is false, so a failure while opening is told by
    // connect()'s result alone. The exchange lets a later failure be posted once, even if further
    // bad states follow.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) || !self->m_active.exchange(false))
        return;
    // It ended without being asked to: the device went, or the server.
    QMetaObject::invokeMethod(
        &self->m_receiver,
        [self] {
            if (self->m_events.broke)
                self->m_events.broke(kIOError);
        },
        Qt::QueuedConnection);
}

void PulseMicrophoneStream::onRead(pa_stream* stream, size_t, void* data)
{
    auto* self = static_cast<PulseMicrophoneStream*>(data);
    while (pa_stream_readable_size(stream) > 0) {
        const void* bytes = nullptr;
        size_t length = 0;
        // A zero length means an empty buffer, which must not be dropped; a hole has a length and
        // must be, or the next peek returns it again.
        if (pa_stream_peek(stream, &bytes, &length) < 0 || length == 0)
            break;
        // No bytes with a length: a hole in what the server recorded, nothing to keep.
        if (bytes) {
            QMutexLocker lock(&self->m_mutex);
            self->m_arrived.append(static_cast<const char*>(bytes), qsizetype(length));
        }
        pa_stream_drop(stream);
    }
    if (self->m_readablePosted.exchange(true))
        return;
    QMetaObject::invokeMethod(
        &self->m_receiver,
        [self] {
            // Cleared before the handler reads: bytes that come in during it post a new event,
            // while those that came before share this one.
            self->m_readablePosted = false;
            if (self->m_events.readable)
                self->m_events.readable();
        },
        Qt::QueuedConnection);
}

QByteArray PulseMicrophoneStream::readAll()
{
    QMutexLocker lock(&m_mutex);
    return std::exchange(m_arrived, {});
}

bool PulseMicrophoneStream::isActive() const
{
    return m_active;
}
