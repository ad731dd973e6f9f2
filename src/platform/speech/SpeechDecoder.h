#pragma once

#include "Error.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

// A streaming speech recogniser used as a speech detector: it is fed 16 kHz mono 16-bit audio and reports
// each new partial hypothesis. Feeding never blocks; results arrive on the thread the decoder lives on.
class SpeechDecoder : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Whether the recogniser's model is installed, so that decoding can work at all.
    virtual bool isAvailable() const = 0;
    // Begins a new utterance; results of earlier utterances are no longer reported.
    virtual void start() = 0;
    virtual void feed(const QByteArray& pcm) = 0;
    // Ends the current utterance and begins the next one (after a phrase, to bound memory and time).
    virtual void restartUtterance() = 0;
    virtual void stop() = 0;

    // Seconds of audio fed since the decoder was made, and how far into them decoding has got (as this
    // thread has heard). A decoder that cannot tell says 0 for both.
    virtual double fedSeconds() const { return 0; }
    virtual double reachedSeconds() const { return 0; }

    // The words of a hypothesis, without sentence markers, silences and noise fillers.
    static QStringList wordsOf(const QString& hypothesis);

Q_SIGNALS:
    // A new partial hypothesis of the current utterance (the words may be empty).
    void partialResult(const QStringList& words);
    void failed(const Error& error);
    // Decoding has got `seconds` into the audio fed (see reachedSeconds()); told before the results of the
    // audio up to there.
    void reached(double seconds);
};

using SpeechDecoderFactory = std::function<std::unique_ptr<SpeechDecoder>()>;
