/*
 * Runs a repeating timer on the shared scheduler and at each beat queues a step that calls the
 * owner's callbacks in turn.
 */
#include "dictation/AudioHealthService.h"

AudioHealthService::AudioHealthService(double interval, QObject* parent)
    : QObject(parent)
    , m_interval(interval)
{}

AudioHealthService::~AudioHealthService()
{
    stopMonitoring();
}

void AudioHealthService::startMonitoring()
{
    // Without this a second start would overwrite the id and leave the first timer beyond
    // cancelling.
    stopMonitoring();
    m_timer = Scheduler::shared().every(m_interval, this, [this] { performHealthCheck(); });
}

void AudioHealthService::stopMonitoring()
{
    if (m_timer)
        Scheduler::shared().cancel(m_timer);
    m_timer = 0;
}

void AudioHealthService::performHealthCheck()
{
    Scheduler::shared().after(0, this, [this] {
        if (onHealthCheck)
            onHealthCheck();
        if (checkPermissions)
            checkPermissions();
        if (checkAudioEngineState)
            checkAudioEngineState();
    });
}
