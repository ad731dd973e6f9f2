#include "dictation/AudioRecordingService.h"

#include "audio/AudioLevelMeter.h"
#include "dictation/AudioEngineService.h"
#include "dictation/AudioError.h"
#include "log/Log.h"
#include "paths/AppPaths.h"
#include "scheduler/Scheduler.h"

#include <QFile>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cmath>

TALVO_LOGGING_CATEGORY(lcAudioRecordingService, "AudioRecordingService");

AudioRecordingService::AudioRecordingService(AudioEngineService& engine, QObject* parent)
    : QObject(parent)
    , m_engine(engine)
{
    connect(&engine, &AudioEngineService::audioBuffer, this, &AudioRecordingService::write);
    // What passes while no stream runs is lost, never late: the count starts again with the next stream, and
    // a stop waits for nothing more from the stream that ended.
    connect(&engine, &AudioEngineService::engineStateChanged, this, [this](AudioEngineState state) {
        if (state == AudioEngineState::inactive)
            streamEnded();
    });
}

AudioRecordingService::~AudioRecordingService()
{
    // Nobody will ever receive these files: leave none behind.
    auto discard = [](std::unique_ptr<WavWriter>& writer) {
        if (!writer)
            return;
        const QString path = writer->path();
        (void)writer->close();
        QFile::remove(path);
        writer.reset();
    };
    discard(m_writer);
    const auto finishing = m_finishing;
    m_finishing.clear();
    for (const auto& f : finishing) {
        discard(f->writer);
        if (f->completion)
            f->completion(std::nullopt, false);
    }
}

QString AudioRecordingService::newFilePath(const QString& folder)
{
    const QString dir = folder.isEmpty() ? AppPaths::runtimeDir() : folder;
    if (dir.isEmpty())
        return {};
    // The time and a count first: the files of one recording, read back after a crash, come in the order
    // they were said.
    static std::atomic<quint32> made{0};
    const QString order = QStringLiteral("%1-%2")
                              .arg(QDateTime::currentMSecsSinceEpoch(), 16, 10, QLatin1Char('0'))
                              .arg(made.fetch_add(1) % 1000000, 6, 10, QLatin1Char('0'));
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return dir + QStringLiteral("/recording_") + order + u'_' + id + QStringLiteral(".wav");
}

Result<std::unique_ptr<WavWriter>> AudioRecordingService::openWriter()
{
    const QString path = newFilePath(m_folder);
    if (path.isEmpty())
        return std::unexpected(makeAudioError(AudioError::noRecordingFolder));
    auto writer = std::make_unique<WavWriter>();
    const Result<void> opened = writer->open(path);
    if (!opened)
        return std::unexpected(opened.error());
    return writer;
}

void AudioRecordingService::setRecording(bool recording)
{
    if (m_recording == recording)
        return;
    m_recording = recording;
    Q_EMIT isRecordingChanged(recording);
}

void AudioRecordingService::setStopping(bool stopping)
{
    if (m_stopping == stopping)
        return;
    m_stopping = stopping;
    Q_EMIT isStoppingRecordingChanged(stopping);
}

void AudioRecordingService::setStartTime(const QDateTime& time)
{
    m_startTime = time;
    Q_EMIT recordingStartTimeChanged(time);
}

Result<void> AudioRecordingService::startRecording()
{
    if (m_writer) {
        // Replacing the file would orphan it: it would never be announced or deleted.
        Log::console(lcAudioRecordingService(),
                     QStringLiteral("Recording is already running; keeping its file"));
        return {};
    }
    setStartTime(Scheduler::shared().now());
    auto writer = openWriter();
    if (!writer) {
        Log::console(lcAudioRecordingService(),
                     QStringLiteral("Failed to start recording: ") + writer.error().message);
        setRecording(false);
        return std::unexpected(writer.error());
    }
    m_writer = std::move(*writer);
    m_soundSamples = 0;
    m_soundRuns.clear();
    m_writeFailed = false;
    m_streamAnchor.reset();
    setRecording(true);
    Log::console(lcAudioRecordingService(),
                 QStringLiteral("Recording started successfully with streaming functionality"));
    return {};
}

std::optional<QString> AudioRecordingService::startNewSegment(double carriedSeconds)
{
    if (!m_writer)
        return std::nullopt; // nothing is being recorded, so there is nothing to cut
    auto writer = openWriter();
    if (!writer) {
        Log::console(lcAudioRecordingService(),
                     QStringLiteral("Failed to start new audio segment: ") + writer.error().message);
        return std::nullopt;
    }
    std::unique_ptr<WavWriter> finished = std::exchange(m_writer, std::move(*writer));
    carryOver(*finished, carriedSeconds);
    setStartTime(Scheduler::shared().now());
    if (m_engine.engineState() == AudioEngineState::inactive)
        Log::console(lcAudioRecordingService(),
                     QStringLiteral("Audio engine is inactive after a segment switch"));
    const QString path = finished->path();
    if (const Result<void> closed = finished->close(); !closed)
        Log::warning(lcAudioRecordingService(), closed.error().message);
    return path;
}

void AudioRecordingService::carryOver(WavWriter& finished, double seconds)
{
    const QList<SoundRun> runs = std::exchange(m_soundRuns, {});
    m_soundSamples = 0;
    const qint64 bytes = 2 * qint64(std::llround(std::max(0.0, seconds) * 16000));
    // After a failed write the new file takes nothing; the finished one keeps what it has.
    if (bytes == 0 || m_writeFailed)
        return;
    const Result<QByteArray> tail = finished.lastData(bytes);
    if (!tail || tail->isEmpty()) {
        if (!tail)
            Log::warning(lcAudioRecordingService(), tail.error().message);
        return;
    }
    // Each sample ends up in exactly one of the two files: the finished one keeps them unless both steps
    // work.
    if (const Result<void> written = m_writer->write(*tail); !written) {
        (void)m_writer->chop(m_writer->dataBytes());
        Log::warning(lcAudioRecordingService(), written.error().message);
        return;
    }
    if (const Result<void> chopped = finished.chop(tail->size()); !chopped) {
        (void)m_writer->chop(tail->size());
        Log::warning(lcAudioRecordingService(), chopped.error().message);
        return;
    }
    qint64 samples = tail->size() / 2;
    for (auto run = runs.crbegin(); run != runs.crend() && samples > 0; ++run) {
        const qint64 part = std::min(samples, run->samples);
        m_soundRuns.prepend({part, run->loud});
        if (run->loud)
            m_soundSamples += part;
        samples -= part;
    }
}

void AudioRecordingService::noteSound(qint64 samples, bool loud)
{
    if (!m_soundRuns.isEmpty() && m_soundRuns.last().loud == loud)
        m_soundRuns.last().samples += samples;
    else
        m_soundRuns.append({samples, loud});
}

void AudioRecordingService::stopRecording(bool keepFile, Completion completion)
{
    if (!m_writer) {
        if (completion)
            completion(std::nullopt, false);
        return;
    }
    Log::console(lcAudioRecordingService(), QStringLiteral("⏹️ Stopping recording..."));
    setStopping(true);
    auto finishing = std::make_shared<Finishing>();
    finishing->writer = std::move(m_writer);
    finishing->soundSamples = std::exchange(m_soundSamples, 0);
    m_soundRuns.clear();
    finishing->writeFailed = m_writeFailed;
    finishing->keepFile = keepFile;
    finishing->completion = std::move(completion);
    finishing->owedSamples = samplesOwedNow();
    m_finishing.append(finishing);
    Scheduler::shared().after(0, this, [this] { setRecording(m_writer != nullptr); });
    // The writer keeps taking audio for the grace and settle times, then the file is closed; nothing waits
    // on the main thread meanwhile. A stream that keeps up has delivered the moment of the press by the end
    // of the grace; one that is late is waited for first.
    Scheduler::shared().after(stopGraceSeconds, this, [this, finishing] {
        if (finishing->owedSamples > 0)
            waitForStream(finishing);
        else
            settleThenFinish(finishing);
    });
}

void AudioRecordingService::streamEnded()
{
    m_streamAnchor.reset();
    const auto finishing = m_finishing;
    for (const auto& f : finishing) {
        f->owedSamples = 0;
        if (f->waitingForStream) {
            f->waitingForStream = false;
            settleThenFinish(f);
        }
    }
}

void AudioRecordingService::anchorStream()
{
    m_streamAnchor = Scheduler::shared().uptime();
    m_samplesSinceAnchor = 0;
}

qint64 AudioRecordingService::samplesOwedNow() const
{
    if (!m_streamAnchor)
        return 0;
    const double elapsed = std::max(0.0, Scheduler::shared().uptime() - *m_streamAnchor);
    const auto due = qint64(std::floor(elapsed * (1.0 - streamClockTolerance) * 16000));
    return std::max<qint64>(0, due - m_samplesSinceAnchor);
}

void AudioRecordingService::waitForStream(const std::shared_ptr<Finishing>& finishing)
{
    if (!m_finishing.contains(finishing))
        return;
    Log::console(
        lcAudioRecordingService(),
        QStringLiteral("The microphone stream is %1 s late: the stop waits for the audio up to the press")
            .arg(double(finishing->owedSamples) / 16000, 0, 'f', 2));
    finishing->waitingForStream = true;
    Scheduler::shared().after(stopCatchUpSeconds - stopGraceSeconds, this,
                              [this, finishing] { streamCaughtUp(finishing); });
}

void AudioRecordingService::streamCaughtUp(const std::shared_ptr<Finishing>& finishing)
{
    if (!finishing->waitingForStream)
        return;
    finishing->waitingForStream = false;
    // The audio after the press is as late as the audio before it: the tail of the last word gets its
    // grace from here.
    Scheduler::shared().after(stopGraceSeconds, this, [this, finishing] { settleThenFinish(finishing); });
}

void AudioRecordingService::settleThenFinish(const std::shared_ptr<Finishing>& finishing)
{
    Scheduler::shared().after(stopSettleSeconds, this, [this, finishing] { finish(finishing); });
}

void AudioRecordingService::finishStoppedNow()
{
    const auto finishing = m_finishing;
    for (const auto& f : finishing)
        finish(f);
}

void AudioRecordingService::finish(const std::shared_ptr<Finishing>& finishing)
{
    // Finished already, when an end that could not wait came first.
    if (m_finishing.removeAll(finishing) == 0)
        return;
    const QString path = finishing->writer->path();
    const Result<void> closed = finishing->writer->close();
    if (!closed)
        Log::warning(lcAudioRecordingService(), closed.error().message);
    finishing->writer.reset();
    setStopping(!m_finishing.isEmpty());
    const Completion completion = std::move(finishing->completion);
    if (finishing->keepFile) {
        if (completion)
            completion(path, double(finishing->soundSamples) >= soundSeconds * 16000);
        return;
    }
    if (completion)
        completion(std::nullopt, false);
    QFile::remove(path);
}

void AudioRecordingService::write(const QByteArray& pcm)
{
    const qint64 samples = pcm.size() / 2;
    // Once a new recording runs, a stopped one takes only the audio of the moments up to its press that the
    // stream still owed it: what comes after is the new recording's alone, and the owed audio is not.
    const auto owedOf = [samples](const Finishing& f) {
        return std::clamp<qint64>(f.owedSamples, 0, samples);
    };
    qint64 owedHere = 0;
    if (m_writer)
        for (const auto& f : std::as_const(m_finishing))
            owedHere = std::max(owedHere, owedOf(*f));
    const QByteArray fresh = owedHere > 0 ? pcm.mid(2 * owedHere) : pcm;
    if (m_writer) {
        if (m_streamAnchor)
            m_samplesSinceAnchor += samples;
        else
            anchorStream();
    }
    if (m_writer && !m_writeFailed && !fresh.isEmpty()) {
        if (const Result<void> written = m_writer->write(fresh); written) {
            const qint64 freshSamples = fresh.size() / 2;
            const bool loud = AudioLevelMeter::levelOf(fresh) >= soundLevel;
            if (loud)
                m_soundSamples += freshSamples;
            noteSound(freshSamples, loud);
        } else {
            // Said once: what is written so far stays a valid file, and the recording is ended by whoever
            // hears of it.
            m_writeFailed = true;
            Log::warning(lcAudioRecordingService(),
                         QStringLiteral("⚠️ The recording cannot be written any more, it stops here: ") +
                             written.error().message);
            Q_EMIT writeFailed(written.error());
        }
    }
    for (const auto& f : std::as_const(m_finishing)) {
        const QByteArray taken = m_writer ? pcm.left(2 * owedOf(*f)) : pcm;
        // A file whose writing failed keeps what it had: nothing after a gap.
        if (f->writer && !f->writeFailed && !taken.isEmpty()) {
            if (f->writer->write(taken)) {
                if (AudioLevelMeter::levelOf(taken) >= soundLevel)
                    f->soundSamples += taken.size() / 2;
            } else {
                f->writeFailed = true;
            }
        }
        f->owedSamples -= samples;
        if (f->waitingForStream && f->owedSamples <= 0)
            streamCaughtUp(f);
    }
}
