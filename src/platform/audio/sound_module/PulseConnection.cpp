/*
 * Gives blocking answers from the asynchronous PulseAudio client library. connect() starts a loop
 * on its own thread and sleeps until the context is ready or has failed. Each query then takes the
 * Lock, starts an operation and sleeps in wait(), while callbacks on the loop's thread fill an
 * Answer on the caller's stack and wake it. Queries need a connect() that succeeded, because Lock
 * uses its loop.
 */
#include "PulseConnection.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/thread-mainloop.h>

namespace {

// What a query's callbacks collect, and the loop to wake when it is complete.
struct Answer
{
    pa_threaded_mainloop* loop = nullptr;
    QString text;
    QStringList names;
};

} // namespace

PulseConnection::PulseConnection() = default;

PulseConnection::~PulseConnection()
{
    if (m_context) {
        // The loop's thread may be using the context, so it is taken down under the lock. The lock
        // is released before the loop is stopped, since stopping waits for that thread.
        Lock lock(*this);
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    // Nothing of this connection is left on the loop: it can stop, and go.
    if (m_loop) {
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }
}

// Failing returns clean up nothing: the destructor handles a half-made connection. Once a context
// exists, even a failed one, another call answers false.
bool PulseConnection::connect(const char* clientName)
{
    if (m_context)
        return false;
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        return false;
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), clientName);
    if (!m_context)
        return false;
    pa_context_set_state_callback(
        m_context, [](pa_context*, void* loop) { wake(static_cast<pa_threaded_mainloop*>(loop)); }, m_loop);
    // With this flag the library does not start a server when none is running.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    // The thread starts only now, so the setup above needed no lock.
    if (pa_threaded_mainloop_start(m_loop) < 0)
        return false;
    Lock lock(*this);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            return true;
        if (!PA_CONTEXT_IS_GOOD(state))
            return false;
        // Waiting releases the lock while asleep. A wake-up says only that something changed, so
        // the state is read again each time.
        pa_threaded_mainloop_wait(m_loop);
    }
}

PulseConnection::Lock::Lock(const PulseConnection& connection)
    : m_loop(connection.m_loop)
{
    pa_threaded_mainloop_lock(m_loop);
}

PulseConnection::Lock::~Lock()
{
    pa_threaded_mainloop_unlock(m_loop);
}

// Call with the lock held and never from the loop's own thread, which would wait for itself. True
// means the operation is over, perhaps cancelled, so the answer can still be empty. Since it has
// ended, no callback can reach the caller's Answer afterwards.
bool PulseConnection::wait(pa_operation* operation) const
{
    if (!operation)
        return false;
    // A failing connection cancels its operations and wakes the loop through its state change.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(m_loop);
    pa_operation_unref(operation);
    return true;
}

void PulseConnection::wake(pa_threaded_mainloop* loop)
{
    pa_threaded_mainloop_signal(loop, 0);
}

QString PulseConnection::defaultSourceName() const
{
    Answer answer{m_loop, {}, {}};
    Lock lock(*this);
    wait(pa_context_get_server_info(
        m_context,
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* answer = static_cast<Answer*>(data);
            if (info && info->default_source_name)
                answer->text = QString::fromUtf8(info->default_source_name);
            wake(answer->loop);
        },
        &answer));
    return answer.text;
}

QStringList PulseConnection::sourceNames() const
{
    Answer answer{m_loop, {}, {}};
    Lock lock(*this);
    // The callback runs once per source with eol 0, then once more with a nonzero eol for the end
    // or an error. Two microphones and one sink's monitor make four calls and two names.
    wait(pa_context_get_source_info_list(
        m_context,
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* answer = static_cast<Answer*>(data);
            // A sink's monitor replays what is played: it is no microphone.
            if (eol == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX)
                answer->names << QString::fromUtf8(info->name);
            if (eol != 0)
                wake(answer->loop);
        },
        &answer));
    return answer.names;
}

// An unknown name ends the query with an error and no info, which leaves the text empty.
QString PulseConnection::sourceDescription(const QString& name) const
{
    Answer answer{m_loop, {}, {}};
    const QByteArray source = name.toUtf8();
    Lock lock(*this);
    wait(pa_context_get_source_info_by_name(
        m_context, source.constData(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* answer = static_cast<Answer*>(data);
            if (eol == 0 && info && info->description)
                answer->text = QString::fromUtf8(info->description);
            if (eol != 0)
                wake(answer->loop);
        },
        &answer));
    return answer.text;
}
