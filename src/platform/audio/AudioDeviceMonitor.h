#pragma once

#include "scheduler/Scheduler.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class SoundInputWatch;

// Notices when the set of microphones or the default microphone changes. The system's monitor follows the
// sound server's own change events, so it never wakes while nothing changes; without a sound server, or
// with a device list of the caller's own (tests), the list is read every `pollInterval` seconds. The system's
// monitor loads the sound module when it starts.
class AudioDeviceMonitor : public QObject
{
    Q_OBJECT

public:
    // The current inputs, the default one first (empty when there is none).
    using DeviceList = std::function<QStringList()>;

    static constexpr double pollInterval = 1.5;

    explicit AudioDeviceMonitor(DeviceList devices = {}, QObject* parent = nullptr);
    ~AudioDeviceMonitor() override;

    // Starts watching (idempotent); the first reading is the baseline.
    void start();
    void stop();
    QStringList current() const { return m_last; }
    // Reads the list now and reports a change at once.
    void poll();
    // True once the sound server's events drive the monitor (no timer runs then).
    bool followsSoundServer() const { return m_followsServer; }

    // The system's inputs, from the sound module; none when it cannot be loaded.
    static QStringList qtInputs();

Q_SIGNALS:
    void configurationChanged();

private:
    void startPolling();
    // Without the sound server's events, the list is read on a timer.
    void followDeviceListInstead();
    void update(const QStringList& now);

    // Set before m_devices takes the caller's list.
    bool m_systemDevices = false;
    DeviceList m_devices;
    bool m_followsServer = false;
    std::unique_ptr<SoundInputWatch> m_watch;
    std::unique_ptr<SoundInputWatch> m_endedWatch;
    QStringList m_last;
    Scheduler::TimerId m_timer = 0;
};
