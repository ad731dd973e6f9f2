/*
 * Rebuilds a failed audio engine: after a delay it stops the engine, sets it up and starts it
 * again. startRecovery marks the run as under way and makes the first call of attemptRecovery,
 * which schedules one try and calls itself with the next number when that try fails. Both the call
 * and the scheduled try check m_inProgress first, so a try that finds it false does nothing.
 */
#include "dictation/AudioRecoveryService.h"

#include "dictation/AudioEngineService.h"
#include "log/Log.h"

TALVO_LOGGING_CATEGORY(lcAudioRecoveryService, "AudioRecoveryService");

AudioRecoveryService::AudioRecoveryService(AudioEngineService& engine, QObject* parent)
    : QObject(parent)
    , m_engine(engine)
{}

void AudioRecoveryService::setRecoveryInProgress(bool inProgress)
{
    if (m_inProgress == inProgress)
        return;
    m_inProgress = inProgress;
    m_engine.setExternalRecovery(inProgress);
    Q_EMIT isRecoveryInProgressChanged(inProgress);
}

void AudioRecoveryService::startRecovery()
{
    if (m_inProgress) {
        Log::console(lcAudioRecoveryService(),
                     QStringLiteral("Recovery already in progress, ignoring duplicate request"));
        return;
    }
    Log::console(lcAudioRecoveryService(), QStringLiteral("🔄 Starting audio engine recovery process..."));
    // This must come before attemptRecovery, which gives up at once while the flag is false. The
    // callback in between may also clear it, and then no attempt is scheduled.
    setRecoveryInProgress(true);
    if (onRecoveryStarted)
        onRecoveryStarted();
    attemptRecovery(0);
}

void AudioRecoveryService::attemptRecovery(int attempt)
{
    if (!m_inProgress) {
        Log::console(lcAudioRecoveryService(),
                     QStringLiteral("Recovery was cancelled, aborting further attempts"));
        return;
    }
    // Attempts count from 0: with the three default delays, 0 to 2 run and 3 reports the failure.
    // An empty list fails at once.
    if (attempt >= retryDelays.size()) {
        Log::console(lcAudioRecoveryService(),
                     QStringLiteral("❌ Audio engine recovery failed after all attempts"));
        setRecoveryInProgress(false);
        if (onRecoveryFailed)
            onRecoveryFailed();
        return;
    }
    const double delay = retryDelays.at(attempt);
    Log::console(lcAudioRecoveryService(), QStringLiteral("Recovery attempt %1 will execute in %2 seconds")
                                               .arg(attempt + 1)
                                               .arg(QString::number(delay, 'f', 1)));
    Scheduler::shared().after(delay, this, [this, attempt] {
        if (!m_inProgress)
            return;
        Log::console(lcAudioRecoveryService(),
                     QStringLiteral("Executing recovery attempt %1...").arg(attempt + 1));
        m_engine.stopEngine();
        m_engine.setupAudioEngine();
        if (m_engine.startEngine()) {
            Log::console(
                lcAudioRecoveryService(),
                QStringLiteral("✅ Audio engine recovered successfully on attempt %1").arg(attempt + 1));
            // Cleared before the callback, so a startRecovery called from there is not ignored as
            // a duplicate.
            setRecoveryInProgress(false);
            if (onRecoverySucceeded)
                onRecoverySucceeded();
        } else {
            Log::console(
                lcAudioRecoveryService(),
                QStringLiteral("❌ Recovery attempt %1 failed, trying next attempt").arg(attempt + 1));
            // Each delay counts from the failure before it: the tries begin after about 0.5, 1.5
            // and 3.5 seconds, plus the time the tries take.
            attemptRecovery(attempt + 1);
        }
    });
}
