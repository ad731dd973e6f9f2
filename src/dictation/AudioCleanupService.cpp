/*
 * Stops an audio engine left in warm standby once a delay has passed. Scheduling replaces the
 * pending timer, so the delay counts from the latest call: with 30 s, calls at 0 s and 20 s lead
 * to one clean-up at 50 s.
 */
#include "dictation/AudioCleanupService.h"

#include "dictation/AudioEngineService.h"
#include "log/Log.h"

TALVO_LOGGING_CATEGORY(lcAudioCleanupService, "AudioCleanupService");

AudioCleanupService::AudioCleanupService(AudioEngineService* engine, double delay, QObject* parent)
    : QObject(parent)
    , m_engine(engine)
    , m_delay(delay)
{}

AudioCleanupService::~AudioCleanupService()
{
    cancelCleanup();
}

void AudioCleanupService::cancelCleanup()
{
    if (m_pending)
        Scheduler::shared().cancel(m_pending);
    m_pending = 0;
}

void AudioCleanupService::scheduleCleanup()
{
    cancelCleanup();
    Log::console(lcAudioCleanupService(), QStringLiteral("Scheduling audio engine cleanup in %1 seconds")
                                              .arg(QString::number(m_delay, 'f', 1)));
    m_pending = Scheduler::shared().after(m_delay, this, [this] {
        m_pending = 0;
        // The state is read when the timer fires, so an engine that is streaming by then keeps
        // running.
        if (m_engine && m_engine->engineState() == AudioEngineState::warmStandby) {
            m_engine->stopEngine();
            Log::console(lcAudioCleanupService(),
                         QStringLiteral("Audio engine cleaned up after idle period"));
        }
    });
}
