#pragma once

#include "scheduler/Scheduler.h"

#include <QObject>
#include <QPointer>

class AudioEngineService;

// Stops an idle engine (warm standby) 30 s after a recording ended; at most one clean-up is pending.
class AudioCleanupService : public QObject
{
    Q_OBJECT

public:
    explicit AudioCleanupService(AudioEngineService* engine, double delay = 30.0, QObject* parent = nullptr);
    ~AudioCleanupService() override;

    void scheduleCleanup();
    void cancelCleanup();
    bool hasPendingCleanup() const { return m_pending != 0; }
    double cleanupDelay() const { return m_delay; }

private:
    QPointer<AudioEngineService> m_engine;
    double m_delay;
    Scheduler::TimerId m_pending = 0;
};
