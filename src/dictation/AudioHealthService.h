/*
 * A timer that only gives the beat: its owner fills in the callbacks and starts it, as
 * construction alone does not.
 */
#pragma once

#include "scheduler/Scheduler.h"

#include <QObject>

#include <functional>

// Every 300 s hands control to the coordinator's permission and engine checks.
class AudioHealthService : public QObject
{
    Q_OBJECT

public:
    explicit AudioHealthService(double interval = 300.0, QObject* parent = nullptr);
    ~AudioHealthService() override;

    void startMonitoring();
    void stopMonitoring();
    void performHealthCheck();
    double healthCheckInterval() const { return m_interval; }

    // The three run in this order; an unset one is skipped.
    std::function<void()> onHealthCheck;
    std::function<void()> checkPermissions;
    std::function<void()> checkAudioEngineState;

private:
    double m_interval;
    // 0 while no timer runs.
    Scheduler::TimerId m_timer = 0;
};
