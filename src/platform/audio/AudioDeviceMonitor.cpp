#include "audio/AudioDeviceMonitor.h"

#include "audio/PulseSourceWatcher.h"
#include "log/Log.h"

#include <QAudioDevice>
#include <QMediaDevices>

TALVO_LOGGING_CATEGORY(lcAudioDeviceMonitor, "AudioDeviceMonitor");

AudioDeviceMonitor::AudioDeviceMonitor(DeviceList devices, QObject* parent)
    : QObject(parent)
    , m_systemDevices(!devices)
    , m_devices(devices ? std::move(devices) : DeviceList(&AudioDeviceMonitor::qtInputs))
{}

AudioDeviceMonitor::~AudioDeviceMonitor() = default;

QStringList AudioDeviceMonitor::qtInputs()
{
    QStringList ids;
    const QAudioDevice preferred = QMediaDevices::defaultAudioInput();
    if (!preferred.isNull())
        ids << QString::fromUtf8(preferred.id());
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    for (const QAudioDevice& device : inputs)
        ids << QString::fromUtf8(device.id());
    return ids;
}

void AudioDeviceMonitor::start()
{
    if (m_timer != 0 || m_watcher)
        return;
    if (!m_systemDevices) {
        startPolling();
        return;
    }
    auto* watcher = new PulseSourceWatcher(this);
    m_watcher = watcher;
    connect(watcher, &PulseSourceWatcher::sourcesChanged, this, [this](const QStringList& sources) {
        if (!m_followsServer) {
            // The first list is the baseline.
            m_followsServer = true;
            m_last = sources;
            return;
        }
        update(sources);
    });
    connect(watcher, &PulseSourceWatcher::unavailable, this, [this] {
        Log::console(lcAudioDeviceMonitor(),
                     QStringLiteral("No sound server events; reading the input list every 1.5 s"));
        m_followsServer = false;
        if (m_watcher)
            m_watcher->deleteLater();
        startPolling();
    });
    m_last = m_devices();
    if (!watcher->start())
        Q_EMIT watcher->unavailable();
}

void AudioDeviceMonitor::startPolling()
{
    if (m_timer != 0)
        return;
    m_last = m_devices();
    m_timer = Scheduler::shared().every(pollInterval, this, [this] { poll(); });
}

void AudioDeviceMonitor::stop()
{
    if (m_timer != 0)
        Scheduler::shared().cancel(m_timer);
    m_timer = 0;
    delete m_watcher.data();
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
    if (now == m_last)
        return;
    m_last = now;
    Log::console(lcAudioDeviceMonitor(), QStringLiteral("Audio input configuration changed"));
    Q_EMIT configurationChanged();
}
