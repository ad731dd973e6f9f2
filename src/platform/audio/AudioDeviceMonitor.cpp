#include "audio/AudioDeviceMonitor.h"

#include "log/Log.h"

#include <QAudioDevice>
#include <QMediaDevices>

TALVO_LOGGING_CATEGORY(lcAudioDeviceMonitor, "AudioDeviceMonitor");

AudioDeviceMonitor::AudioDeviceMonitor(DeviceList devices, QObject* parent)
    : QObject(parent)
    , m_devices(devices ? std::move(devices) : DeviceList(&AudioDeviceMonitor::qtInputs))
{}

AudioDeviceMonitor& AudioDeviceMonitor::shared()
{
    static AudioDeviceMonitor* monitor = [] {
        auto* m = new AudioDeviceMonitor;
        m->start();
        return m;
    }();
    return *monitor;
}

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
}

void AudioDeviceMonitor::poll()
{
    const QStringList now = m_devices();
    if (now == m_last)
        return;
    m_last = now;
    Log::console(lcAudioDeviceMonitor(), QStringLiteral("Audio input configuration changed"));
    Q_EMIT configurationChanged();
}
