#pragma once

#include "audio/AudioLevelMeter.h"
#include "audio/CaptureSource.h"
#include "scheduler/Scheduler.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class AudioDeviceMonitor;

enum class AudioEngineState
{
    inactive,    // no running capture
    warmStandby, // capture built and running, not marked for streaming
    streaming    // capture running and marked as streaming
};

// The microphone capture of one recording coordinator: one 16 kHz mono stream ("the engine") with a
// three-state machine, its own short start retries and a rebuild when the audio configuration changes.
// Every block of the current stream is offered through `audioBuffer` (the WAV writer) and the level meter;
// speech detection listens to the stream object itself, so stopping the engine detaches it.
class AudioEngineService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AudioEngineState engineState READ engineState NOTIFY engineStateChanged)

public:
    AudioEngineService(CaptureSourceFactory factory, AudioDeviceMonitor* monitor, QObject* parent = nullptr);
    ~AudioEngineService() override;

    AudioEngineState engineState() const { return m_state; }
    // The current stream, or nullptr.
    CaptureSource* audioEngine() const { return m_engine.get(); }
    bool isEngineRunning() const { return m_engine && m_engine->isRunning(); }
    bool isConfigurationPending() const { return m_configurationPending; }
    bool isRecoveryInProgress() const { return m_recoveryInProgress; }
    AudioLevelMeter* levelMeter() { return &m_levelMeter; }

    void setupAudioEngine();
    bool startEngine();
    void stopEngine();
    void setStreaming();
    void reconfigureEngine(double delay);
    void attemptRecovery(int attempt, const QList<double>& delays);

    // Another recovery run takes over: the engine's own retries stop and start no more until it ends.
    void setExternalRecovery(bool running);

    static const QList<double> retryDelays;

Q_SIGNALS:
    void engineStateChanged(AudioEngineState state);
    // A block of 16 kHz mono 16-bit samples from the current stream.
    void audioBuffer(const QByteArray& pcm);
    // The running stream broke (told before the rebuild starts): unlike a device change, the microphone
    // is still there, and what it recorded so far is worth keeping.
    void streamFailed();

private:
    void setState(AudioEngineState state);
    void releaseEngine();
    void beginRecovery();
    void handleBlock(const QByteArray& pcm);

    CaptureSourceFactory m_factory;
    std::unique_ptr<CaptureSource> m_engine;
    AudioEngineState m_state = AudioEngineState::inactive;
    bool m_configurationPending = false;
    bool m_recoveryInProgress = false;
    bool m_externalRecovery = false;
    Scheduler::TimerId m_recoveryTimer = 0;
    QPointer<AudioDeviceMonitor> m_monitor;
    AudioLevelMeter m_levelMeter;
};
