/*
 * Owns the capture stream and keeps it alive through device changes and failed starts.
 * setupAudioEngine replaces the stream with a new one from the factory; its blocks pass through
 * handleBlock to the level meter and on to listeners. A device change goes through
 * reconfigureEngine, which closes the stream and sets up another after a short delay, while a
 * failed start goes to a series of timed retries. The pending and recovery flags keep these paths
 * from overlapping, so a new path has to respect them too.
 */
#include "dictation/AudioEngineService.h"

#include "audio/AudioDeviceMonitor.h"
#include "log/Log.h"

TALVO_LOGGING_CATEGORY(lcAudioEngineService, "AudioEngineService");

namespace {

void say(const QString& line)
{
    Log::console(lcAudioEngineService(), QStringLiteral("AudioEngineService: ") + line);
}

} // namespace

// Seconds to wait before each retry, one attempt per entry: the waits add up to 3.5 s before
// recovery gives up.
const QList<double> AudioEngineService::retryDelays{0.5, 1.0, 2.0};

AudioEngineService::AudioEngineService(CaptureSourceFactory factory, AudioDeviceMonitor* monitor,
                                       QObject* parent)
    : QObject(parent)
    , m_factory(std::move(factory))
    , m_monitor(monitor)
{
    if (monitor) {
        // Two observers, as for any engine and for the current one; one change therefore starts one rebuild
        // and the second observer finds it pending.
        connect(monitor, &AudioDeviceMonitor::configurationChanged, this, [this] {
            say(QStringLiteral("Device configuration change detected"));
            say(QStringLiteral("Device change detected"));
            // This observer is connected first and so runs first: with an engine open its 0.3 s
            // delay applies, and the 0.1 s request below is turned away.
            reconfigureEngine(0.3);
        });
        connect(monitor, &AudioDeviceMonitor::configurationChanged, this, [this] {
            say(QStringLiteral("Engine configuration change detected"));
            say(QStringLiteral("Configuration change detected"));
            reconfigureEngine(0.1);
        });
    }
}

AudioEngineService::~AudioEngineService()
{
    if (m_recoveryTimer)
        Scheduler::shared().cancel(m_recoveryTimer);
    stopEngine();
}

// Emits only on a real change, and after storing the new state, so a listener that reads the state
// back sees the new one.
void AudioEngineService::setState(AudioEngineState state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT engineStateChanged(state);
}

void AudioEngineService::handleBlock(const QByteArray& pcm)
{
    // Blocks that arrive while the engine is being stopped or rebuilt are dropped; neither the
    // meter nor the listeners see them.
    if (m_configurationPending)
        return;
    m_levelMeter.process(pcm);
    Q_EMIT audioBuffer(pcm);
}

void AudioEngineService::releaseEngine()
{
    if (!m_engine)
        return;
    // Deleting the stream also ends every connection to it, speech detection's included.
    std::unique_ptr<CaptureSource> engine = std::move(m_engine);
    // Disconnected before the stop, so that nothing the stream emits while closing comes back here
    // as audio or as a failure. m_engine is already null by now.
    engine->disconnect(this);
    engine->stop();
    engine.reset();
    m_levelMeter.reset();
}

void AudioEngineService::setupAudioEngine()
{
    say(QStringLiteral("Setting up audio engine - START"));
    // Besides closing the old stream, this clears the pending flag that reconfigureEngine left
    // set; without it the new stream's blocks would be dropped.
    stopEngine();
    m_engine = m_factory();
    // With no stream from the factory the state stays inactive and no recovery is started from
    // here.
    if (!m_engine) {
        say(QStringLiteral("Failed to create audio format"));
        return;
    }
    CaptureSource* engine = m_engine.get();
    // Connected before start, so that the first blocks and an early failure are not missed.
    connect(engine, &CaptureSource::audio, this, &AudioEngineService::handleBlock);
    connect(engine, &CaptureSource::failed, this, [this, engine](const Error& error) {
        // The captured pointer is only compared: a failure from a stream that has since been
        // replaced is ignored.
        if (engine != m_engine.get())
            return;
        say(QStringLiteral("Input stream failed: ") + error.message);
        Q_EMIT streamFailed();
        // A broken stream is a change of the audio configuration for everybody who listens for one.
        if (m_monitor)
            Q_EMIT m_monitor->configurationChanged();
        else
            reconfigureEngine(0.1);
    });
    say(QStringLiteral("Native input format: 16000 Hz, 1 channel, 16-bit signed integer (%1)")
            .arg(engine->deviceDescription()));
    const Result<void> started = engine->start();
    if (started) {
        setState(AudioEngineState::warmStandby);
        say(QStringLiteral("Engine initialized and started successfully"));
        return;
    }
    say(QStringLiteral("Failed to start engine during setup: ") + started.error().message);
    setState(AudioEngineState::inactive);
    beginRecovery();
}

// Starts the stream that already exists and never builds one. A failed start also begins recovery,
// unless one is running.
bool AudioEngineService::startEngine()
{
    if (!m_engine) {
        say(QStringLiteral("No audio engine available"));
        return false;
    }
    const Result<void> started = m_engine->start();
    if (started) {
        setState(AudioEngineState::warmStandby);
        say(QStringLiteral("Engine started successfully"));
        return true;
    }
    say(QStringLiteral("Failed to start engine: ") + started.error().message);
    setState(AudioEngineState::inactive);
    beginRecovery();
    return false;
}

void AudioEngineService::stopEngine()
{
    say(QStringLiteral("Stopping engine..."));
    // The flag is up while the state change is announced and the stream closes, so a listener
    // calling setStreaming or reconfigureEngine in that time is turned away.
    m_configurationPending = true;
    setState(AudioEngineState::inactive);
    if (m_engine) {
        // Read before the release, which leaves m_engine null.
        const bool running = m_engine->isRunning();
        releaseEngine();
        if (running)
            say(QStringLiteral("Engine stopped"));
    }
    m_configurationPending = false;
    say(QStringLiteral("Engine cleanup complete"));
}

void AudioEngineService::setStreaming()
{
    if (m_configurationPending) {
        say(QStringLiteral("Cannot set streaming state while configuration is pending"));
        return;
    }
    if (m_state == AudioEngineState::streaming) {
        say(QStringLiteral("Already in streaming state"));
        return;
    }
    // A running engine only changes its state; the stream is not reopened.
    if (isEngineRunning()) {
        setState(AudioEngineState::streaming);
        say(QStringLiteral("Updated to streaming state"));
        return;
    }
    say(QStringLiteral("Setting up new engine for streaming"));
    setupAudioEngine();
    // The result is checked 0.2 s later, not assumed. A failed start has its first retry after 0.5
    // s, so it is reported here as not ready.
    Scheduler::shared().after(0.2, this, [this] {
        if (isEngineRunning()) {
            setState(AudioEngineState::streaming);
            say(QStringLiteral("Engine ready and set to streaming state"));
        } else {
            say(QStringLiteral("Failed to prepare engine for streaming"));
        }
    });
}

void AudioEngineService::reconfigureEngine(double delay)
{
    if (m_configurationPending || m_recoveryInProgress || m_externalRecovery) {
        say(QStringLiteral("Reconfiguration already in progress"));
        return;
    }
    if (!m_engine) {
        // Nothing was capturing: the next set-up opens the new configuration anyway, and the microphone stays
        // closed until somebody needs it.
        return;
    }
    // Stays set for the whole delay: further changes and setStreaming are refused until
    // setupAudioEngine calls stopEngine, which clears it.
    m_configurationPending = true;
    setState(AudioEngineState::inactive);
    releaseEngine();
    Scheduler::shared().after(delay, this, [this] { setupAudioEngine(); });
}

void AudioEngineService::beginRecovery()
{
    // Setups and starts made by a retry end up here as well when they fail; this check keeps them
    // from starting a second series inside the first.
    if (m_recoveryInProgress || m_externalRecovery)
        return;
    m_recoveryInProgress = true;
    attemptRecovery(0, retryDelays);
}

void AudioEngineService::attemptRecovery(int attempt, const QList<double>& delays)
{
    // With three delays, attempts 0, 1 and 2 run and attempt 3 ends the series, which lets a later
    // failure begin a new one.
    if (attempt >= delays.size()) {
        say(QStringLiteral("Recovery failed after all attempts"));
        m_recoveryInProgress = false;
        return;
    }
    m_recoveryTimer = Scheduler::shared().after(delays.at(attempt), this, [this, attempt, delays] {
        m_recoveryTimer = 0;
        say(QStringLiteral("Recovery attempt %1").arg(attempt + 1));
        setupAudioEngine();
        // setupAudioEngine returns nothing, so the result of this call decides between success and
        // the next, longer wait.
        if (startEngine()) {
            say(QStringLiteral("Recovery successful"));
            m_recoveryInProgress = false;
        } else {
            attemptRecovery(attempt + 1, delays);
        }
    });
}

// While an outside recovery runs, device changes and failed starts trigger nothing here. Turning
// it on cancels a retry series in progress; turning it off only lifts the block and does not
// resume that series.
void AudioEngineService::setExternalRecovery(bool running)
{
    m_externalRecovery = running;
    if (running && m_recoveryInProgress) {
        if (m_recoveryTimer)
            Scheduler::shared().cancel(m_recoveryTimer);
        m_recoveryTimer = 0;
        m_recoveryInProgress = false;
    }
}
