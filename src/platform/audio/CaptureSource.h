#pragma once

#include "Error.h"

#include <QByteArray>
#include <QObject>

#include <functional>
#include <memory>

// One microphone stream delivering 16 kHz mono signed 16-bit little-endian samples. Whoever needs the audio
// (speech detection, the level meter, the WAV writer) connects to `audio`; the source never blocks on them.
class CaptureSource : public QObject
{
    Q_OBJECT

public:
    static constexpr int sampleRate = 16000;
    static constexpr int channelCount = 1;
    static constexpr int bytesPerSample = 2;

    using QObject::QObject;

    // Opens the stream. A source that is already running answers success without reopening.
    virtual Result<void> start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // Human-readable name of the device the stream reads, for logs.
    virtual QString deviceDescription() const = 0;

Q_SIGNALS:
    // A block of samples, on the thread the source lives on.
    void audio(const QByteArray& pcm);
    // The stream broke after it had started (device gone, server gone).
    void failed(const Error& error);
};

using CaptureSourceFactory = std::function<std::unique_ptr<CaptureSource>()>;
