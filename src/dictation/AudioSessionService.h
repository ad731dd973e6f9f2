#pragma once

#include <QObject>

#include <functional>

class AudioDeviceMonitor;

// Turns a change of the audio input configuration into the coordinator's device-change restart.
class AudioSessionService : public QObject
{
    Q_OBJECT

public:
    explicit AudioSessionService(AudioDeviceMonitor* monitor, QObject* parent = nullptr);

    void notifyRouteChange();

    std::function<void()> onRouteChange;
};
