#pragma once

#include "Error.h"
#include "audio/WavWriter.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class AudioEngineService;

// Writes the microphone into temporary WAV files (16 kHz, mono, 16-bit PCM), one per phrase. The files are
// created exclusively, readable by the user only, in the private runtime folder. A switch to a new segment
// happens between two samples, so consecutive segments join without a gap or an overlap.
class AudioRecordingService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isStoppingRecording READ isStoppingRecording NOTIFY isStoppingRecordingChanged)
    Q_PROPERTY(QDateTime recordingStartTime READ recordingStartTime NOTIFY recordingStartTimeChanged)

public:
    // The last file (none when it is not kept) and whether it held sound: at least `soundSeconds` of blocks
    // as loud as speech, whatever speech detection has heard of it so far.
    using Completion = std::function<void(std::optional<QString> file, bool heldSound)>;

    // How long a stopped recording keeps writing before its file is closed (the tail of the last word).
    static constexpr double stopGraceSeconds = 0.5;
    static constexpr double stopSettleSeconds = 0.3;
    // A stopped recording whose stream still owes audio of the moments up to the press when the grace ends
    // (a busy machine, a sound server that delivers late) waits for it, at most this long after the press,
    // and then gives the tail its grace: a stream that no longer delivers does not hold a stop for ever.
    static constexpr double stopCatchUpSeconds = 3.0;
    // How far a microphone's clock may run slow against the computer's without a stop waiting for audio
    // that will never come, as a share of the time recorded.
    static constexpr double streamClockTolerance = 0.0005;
    // A block counts as sound from this loudness on (-40 dBFS, the level meter's scale): a voice near the
    // microphone, not the hum of a quiet room.
    static constexpr double soundLevel = 1.0 / 3.0;
    static constexpr double soundSeconds = 0.2;

    explicit AudioRecordingService(AudioEngineService& engine, QObject* parent = nullptr);
    ~AudioRecordingService() override;

    bool isRecording() const { return m_recording; }
    bool isStoppingRecording() const { return m_stopping; }
    QDateTime recordingStartTime() const { return m_startTime; }
    // The file being written, empty when none.
    QString audioFileURL() const { return m_writer ? m_writer->path() : QString(); }

    Result<void> startRecording();
    // Continues in a new file; returns the finished one (none when the new file cannot be started). The
    // last `carriedSeconds` of the finished file (no more than it holds) are moved to the start of the new
    // one: the cut falls that much earlier.
    std::optional<QString> startNewSegment(double carriedSeconds = 0);
    // With keepFile the completion gets the last file (left on disk); else it gets none and the file is
    // deleted. The writer takes the microphone for the grace and settle times first (longer while the stream
    // is late). While idle the completion runs before this returns.
    void stopRecording(bool keepFile, Completion completion);
    // The stopped recordings close their files now rather than after the grace and settle times, and hand
    // them on as they would then: for an end that cannot wait (the session ends).
    void finishStoppedNow();

    // Where the files begun from now on go: a folder of the data folder that keeps them through a crash (a
    // meeting's), or, when empty, the private runtime folder.
    void setFolder(const QString& folder) { m_folder = folder; }
    QString folder() const { return m_folder; }

    // A new file's path in `folder` (the private runtime folder when empty); names sort in the order made.
    static QString newFilePath(const QString& folder = {});

Q_SIGNALS:
    void isRecordingChanged(bool recording);
    void isStoppingRecordingChanged(bool stopping);
    void recordingStartTimeChanged(const QDateTime& time);
    // The recording could not be written (a full disk): from then on nothing more is written to it. Told
    // once per recording.
    void writeFailed(const Error& error);

private:
    struct Finishing
    {
        std::unique_ptr<WavWriter> writer;
        qint64 soundSamples = 0;
        bool writeFailed = false;
        bool keepFile = true;
        Completion completion;
        // Samples of the moments up to the press that had not arrived at the press.
        qint64 owedSamples = 0;
        // The grace has passed and the stop waits for the stream to deliver what it owes.
        bool waitingForStream = false;
    };

    Result<std::unique_ptr<WavWriter>> openWriter();
    void write(const QByteArray& pcm);
    void carryOver(WavWriter& finished, double seconds);
    void noteSound(qint64 samples, bool loud);
    void streamEnded();
    void anchorStream();
    qint64 samplesOwedNow() const;
    void waitForStream(const std::shared_ptr<Finishing>& finishing);
    void streamCaughtUp(const std::shared_ptr<Finishing>& finishing);
    void settleThenFinish(const std::shared_ptr<Finishing>& finishing);
    void finish(const std::shared_ptr<Finishing>& finishing);
    void setRecording(bool recording);
    void setStopping(bool stopping);
    void setStartTime(const QDateTime& time);

    AudioEngineService& m_engine;
    std::unique_ptr<WavWriter> m_writer;
    // Samples of the current file in blocks loud enough to be sound.
    qint64 m_soundSamples = 0;
    // The current file's samples as runs of loud and quiet blocks, oldest first: which of the samples
    // carried over at a cut are sound.
    struct SoundRun
    {
        qint64 samples = 0;
        bool loud = false;
    };
    QList<SoundRun> m_soundRuns;
    // A write of this recording failed: nothing more is written to it.
    bool m_writeFailed = false;
    // Where the stream stands against the clock: the uptime at its first block since the recording started
    // (or since a new stream began) and the samples delivered after that block. The first block holds the
    // moments before it arrived, and what a stream took to open was never captured: neither is owed.
    std::optional<double> m_streamAnchor;
    qint64 m_samplesSinceAnchor = 0;
    // Stopped recordings still writing their last fraction of a second.
    QList<std::shared_ptr<Finishing>> m_finishing;
    bool m_recording = false;
    bool m_stopping = false;
    QDateTime m_startTime;
    QString m_folder;
};
