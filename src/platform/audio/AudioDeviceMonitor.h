#pragma once

#include "scheduler/Scheduler.h"

#include <QObject>
#include <QStringList>

#include <functional>

// Notices when the set of microphones or the default microphone changes. Qt 6.4 reports no such change by
// itself, so the input list is read every `pollInterval` seconds (a cheap read of Qt's cached list).
class AudioDeviceMonitor : public QObject
{
    Q_OBJECT

public:
    // The current inputs, the default one first (empty when there is none).
    using DeviceList = std::function<QStringList()>;

    static constexpr double pollInterval = 1.5;

    explicit AudioDeviceMonitor(DeviceList devices = {}, QObject* parent = nullptr);

    // The process-wide monitor over Qt Multimedia's device list. Tests pass their own to the services.
    static AudioDeviceMonitor& shared();

    // Starts polling (idempotent); the first reading is the baseline.
    void start();
    void stop();
    QStringList current() const { return m_last; }
    // Reads the list now and reports a change at once.
    void poll();

    static QStringList qtInputs();

Q_SIGNALS:
    void configurationChanged();

private:
    DeviceList m_devices;
    QStringList m_last;
    Scheduler::TimerId m_timer = 0;
};
