/*
 * Reports changes in the list of audio inputs, fed either by the sound server's events or by a
 * timer. Both routes end in update(), which compares with m_last and signals only a difference.
 * start() picks the route, and losing the events switches to the timer.
 */
#include "audio/AudioDeviceMonitor.h"

#include "audio/SoundModule.h"
#include "audio/SoundSystem.h"
#include "log/Log.h"

TALVO_LOGGING_CATEGORY(lcAudioDeviceMonitor, "AudioDeviceMonitor");

AudioDeviceMonitor::AudioDeviceMonitor(DeviceList devices, QObject* parent)
    : QObject(parent)
    , m_systemDevices(!devices)
    , m_devices(devices ? std::move(devices) : DeviceList(&AudioDeviceMonitor::qtInputs))
{}

AudioDeviceMonitor::~AudioDeviceMonitor() = default;

QStringList AudioDeviceMonitor::qtInputs()
{
    SoundSystem* sound = SoundModule::system();
    return sound ? sound->inputs() : QStringList();
}

void AudioDeviceMonitor::start()
{
    // Either a timer or a watch means the monitor is already running.
    if (m_timer != 0 || m_watch)
        return;
    if (!m_systemDevices) {
        startPolling();
        return;
    }
    SoundSystem* sound = SoundModule::system();
    if (!sound)
        return; // Nothing to follow; the module's problem is in the log.
    SoundSystem::InputEvents events;
    events.changed = [this](const QStringList& sources) {
        if (!m_followsServer) {
            // The first list is the baseline.
            m_followsServer = true;
            m_last = sources;
            return;
        }
        update(sources);
    };
    events.unavailable = [this] {
        followDeviceListInstead();
    };
    // Gives current() a list to return until the server's first one replaces it.
    m_last = m_devices();
    m_watch = sound->watchInputs(std::move(events));
    if (!m_watch)
        followDeviceListInstead();
}

void AudioDeviceMonitor::followDeviceListInstead()
{
    Log::console(lcAudioDeviceMonitor(),
                 QStringLiteral("No sound server events; reading the input list every 1.5 s"));
    m_followsServer = false;
    // The watch may be the one reporting; it goes once its report is done.
    if (m_watch) {
        // Destroying the watch here could destroy the callback that is still running. It is parked
        // and released from the event loop instead, while m_watch becomes null at once.
        m_endedWatch = std::move(m_watch);
        QMetaObject::invokeMethod(
            this, [this] { m_endedWatch.reset(); }, Qt::QueuedConnection);
    }
    startPolling();
}

void AudioDeviceMonitor::startPolling()
{
    if (m_timer != 0)
        return;
    // Taking a fresh baseline means differences from before polling began are not signalled.
    m_last = m_devices();
    m_timer = Scheduler::shared().every(pollInterval, this, [this] { poll(); });
}

void AudioDeviceMonitor::stop()
{
    if (m_timer != 0)
        Scheduler::shared().cancel(m_timer);
    m_timer = 0;
    m_watch.reset();
    // Cleared so that a later start() treats the server's first list as a baseline again. m_last
    // stays, so current() still answers after stopping.
    m_followsServer = false;
}

void AudioDeviceMonitor::poll()
{
    // While the sound server reports, its list is the one compared.
    if (m_followsServer)
        return;
    update(m_devices());
}

void AudioDeviceMonitor::update(const QStringList& now)
{
    // Order counts: going from A, B to B, A is a change, as the default input comes first.
    if (now == m_last)
        return;
    // Stored before the signal, so a slot calling current() sees the new list.
    m_last = now;
    Log::console(lcAudioDeviceMonitor(), QStringLiteral("Audio input configuration changed"));
    Q_EMIT configurationChanged();
}
