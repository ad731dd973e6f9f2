/*
 * Keeps a list of microphones current by asking the server again after each event that can change
 * it. start() sets up the callbacks and the loop's thread; once the context is ready, onState()
 * subscribes and calls query(), and later events call query() again. The answers gather in
 * m_defaultSource and m_collecting on the loop's thread, and report() queues the finished list to
 * the watcher's own thread.
 */
#include "PulseSourceWatcher.h"

#include <QMetaObject>

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

PulseSourceWatcher::PulseSourceWatcher(QObject* parent)
    : QObject(parent)
{}

PulseSourceWatcher::~PulseSourceWatcher()
{
    // Once the loop has stopped, no callback runs, and the context can go from this thread.
    if (m_loop)
        pa_threaded_mainloop_stop(m_loop);
    if (m_context) {
        // Cleared before the disconnect, which changes the context's state and would call
        // onState() on an object being destroyed.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    if (m_loop)
        pa_threaded_mainloop_free(m_loop);
}

bool PulseSourceWatcher::start()
{
    if (m_loop)
        return true;
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        return false;
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Talvo device watcher");
    if (!m_context)
        return false;
    pa_context_set_state_callback(m_context, &PulseSourceWatcher::onState, this);
    pa_context_set_subscribe_callback(
        m_context,
        [](pa_context*, pa_subscription_event_type_t type, uint32_t, void* self) {
            // The type carries what changed and how in one number, and each mask picks out one. A
            // new source passes by its kind; a new default is a mere change and passes by the
            // server facility.
            const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
            // A source's own changes (volume, mute) leave the list as it is.
            if (facility == PA_SUBSCRIPTION_EVENT_SERVER || kind != PA_SUBSCRIPTION_EVENT_CHANGE)
                static_cast<PulseSourceWatcher*>(self)->query();
        },
        this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    // The thread starts last, so everything above runs without the loop's lock.
    return pa_threaded_mainloop_start(m_loop) >= 0;
}

void PulseSourceWatcher::onState(pa_context* context, void* self)
{
    auto* watcher = static_cast<PulseSourceWatcher*>(self);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
        // Subscribing comes before the first query, so a source added between the two still raises
        // an event. Releasing the operation only gives up this reference; the request goes on.
        if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr))
            pa_operation_unref(op);
        watcher->query();
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        QMetaObject::invokeMethod(
            watcher, [watcher] { Q_EMIT watcher->unavailable(); }, Qt::QueuedConnection);
        break;
    default:
        break;
    }
}

void PulseSourceWatcher::query()
{
    // The server answers in order: the default source's name, then every source.
    if (pa_operation* op = pa_context_get_server_info(
            m_context,
            [](pa_context*, const pa_server_info* info, void* self) {
                static_cast<PulseSourceWatcher*>(self)->m_defaultSource =
                    info && info->default_source_name ? QString::fromUtf8(info->default_source_name)
                                                      : QString();
            },
            this))
        pa_operation_unref(op);
    if (pa_operation* op = pa_context_get_source_info_list(
            m_context,
            [](pa_context*, const pa_source_info* info, int eol, void* self) {
                auto* watcher = static_cast<PulseSourceWatcher*>(self);
                if (eol == 0 && info) {
                    // A sink's monitor replays what is played: plugging in headphones adds one, and it is
                    // no microphone.
                    if (info->monitor_of_sink == PA_INVALID_INDEX)
                        watcher->m_collecting << QString::fromUtf8(info->name);
                    return;
                }
                // The list's end comes as a call of its own with eol set, negative on an error.
                // What was gathered is taken out in both cases, so the next query starts empty.
                QStringList sources = std::exchange(watcher->m_collecting, {});
                if (eol < 0)
                    return;
                // With sources a and b and b the default, the list sent is b, a, b: the default
                // goes in front and keeps its place. A default that is a monitor was not gathered
                // and is not added.
                if (sources.contains(watcher->m_defaultSource))
                    sources.prepend(watcher->m_defaultSource);
                watcher->report(sources);
            },
            this))
        pa_operation_unref(op);
}

void PulseSourceWatcher::report(const QStringList& sources)
{
    QMetaObject::invokeMethod(
        this, [this, sources] { Q_EMIT sourcesChanged(sources); }, Qt::QueuedConnection);
}
