#pragma once

#include "audio/CaptureSource.h"
#include "audio/WholeSamples.h"
#include "scheduler/Scheduler.h"

#include <memory>

class MicrophoneStream;

// Failures of opening the microphone, as `Error` values of the domain "QtCaptureSource". A device that
// fails to open reports the sound system's error code when it has one (Qt's numbering), `notOpened`
// otherwise.
enum class QtCaptureSourceError
{
    noMicrophone = 1,
    notOpened = 2,     // detail: the device's description
    noSoundModule = 3, // detail: why it could not be loaded
};

// The microphone through the sound module (libpulse: PulseAudio or PipeWire's pulse server), loaded when
// the first stream opens. The server converts the device's own format to 16 kHz mono 16-bit, so no
// resampling happens in this process. A stream whose sound has begun and then stops for kStallSeconds has
// failed, whatever the stream says of itself: a server may stop delivering without ending it. A new stream's
// first sound may be slow (the server wakes the device, a headset switches its profile, a busy machine), so a
// stream is judged silent only after kFirstSoundSeconds without any.
class QtCaptureSource : public CaptureSource
{
    Q_OBJECT

public:
    explicit QtCaptureSource(QObject* parent = nullptr);
    ~QtCaptureSource() override;

    static QString errorMessage(QtCaptureSourceError error, const QString& detail = {});

    Result<void> start() override;
    void stop() override;
    bool isRunning() const override;
    QString deviceDescription() const override { return m_description; }

    // A stream delivers a block about every 0.1 s.
    static constexpr double kStallSeconds = 2.0;
    static constexpr double kFirstSoundSeconds = 10.0;

private:
    void readAvailable();
    void checkDelivery();
    void fail(int code);

    std::unique_ptr<MicrophoneStream> m_stream;
    QString m_description;
    Scheduler::TimerId m_deliveryCheck = 0;
    bool m_delivered = false;
    bool m_soundBegan = false;
    double m_silentSeconds = 0;
    // A read can end inside a sample; the rest of it comes with the next read.
    WholeSamples m_samples{bytesPerSample};
};
