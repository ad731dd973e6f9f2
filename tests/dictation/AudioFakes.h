#pragma once

#include "../app/FakePermissionProvider.h"
#include "audio/AudioDeviceMonitor.h"
#include "audio/FileCaptureSource.h"
#include "dictation/RecordingPanel.h"
#include "dictation/SegmentTranscriber.h"
#include "dictation/SignInState.h"
#include "dictation/TextInsertionSession.h"
#include "dictation/TranscriptRouter.h"
#include "permissions/PermissionManager.h"
#include "speech/SpeechDecoder.h"
#include "system_permissions/LinuxPermissionProvider.h"

#include <QPointer>
#include <QStringList>
#include <QtEndian>

// Small stand-ins for the neighbours of the recording side; each records what it was asked.

// The desktop's own permission answers and its microphones, as the application has them.
struct DesktopAudio
{
    PermissionManager permissions{std::make_unique<LinuxPermissionProvider>()};
    AudioDeviceMonitor devices;
    DesktopAudio() { devices.start(); }
};

struct FakeSignIn : SignInState
{
    bool signedIn = true;
    bool isAuthenticated() const override { return signedIn; }
};

struct FakePanel : RecordingPanel
{
    QStringList calls;
    QList<bool> meetingFlags;
    void showHUD(bool meetingMode, AudioManager*) override
    {
        calls << QStringLiteral("show");
        meetingFlags << meetingMode;
    }
    void hideHUD() override { calls << QStringLiteral("hide"); }
    void showSignInPrompt(AudioManager*) override { calls << QStringLiteral("signIn"); }
    void cleanup() override { calls << QStringLiteral("cleanup"); }
};

struct FakeTranscriber : SegmentTranscriber
{
    QString held;
    QString accumulatedText() const override { return held; }
    void clearAccumulatedText() override { held.clear(); }
};

struct FakeRouter : TranscriptRouter
{
    int sessionsEnded = 0;
    QList<bool> meetingModes;
    QStringList texts;
    void endSession() override { ++sessionsEnded; }
    void setMeetingMode(bool meetingMode) override { meetingModes << meetingMode; }
    void processAccumulatedText(const QString& text) override { texts << text; }
    void processTranscription(const QString& text, const QDateTime&, bool) override { texts << text; }
};

struct FakeTextInsertion : TextInsertionSession
{
    int resets = 0;
    bool isNew = false;
    void resetAllState() override { ++resets; }
    void setIsNewRecordingSession(bool value) override { isNew = value; }
};

// A decoder the test drives: it reports the words the test gives it.
class FakeSpeechDecoder : public SpeechDecoder
{
public:
    bool available = true;
    bool running = false;
    int starts = 0;
    int restarts = 0;
    qint64 fedBytes = 0;

    bool isAvailable() const override { return available; }
    void start() override
    {
        running = true;
        ++starts;
    }
    void feed(const QByteArray& pcm) override { fedBytes += pcm.size(); }
    void restartUtterance() override { ++restarts; }
    void stop() override { running = false; }

    // Seconds of audio queued to this decoder and decoded, when the test models a decoder that tells them.
    double queued = 0;
    double decoded = 0;
    double fedSeconds() const override { return queued; }
    double reachedSeconds() const override { return decoded; }

    void say(const QStringList& words) { Q_EMIT partialResult(words); }
    // Decoding gets `seconds` further into the queued audio.
    void decode(double seconds)
    {
        decoded += seconds;
        Q_EMIT reached(decoded);
    }
    void breakDown()
    {
        Q_EMIT failed(Error{QStringLiteral("FakeSpeechDecoder"), 1, QStringLiteral("broken")});
    }
};

// Keeps the decoders a factory made, newest last.
struct DecoderFactory
{
    QList<QPointer<FakeSpeechDecoder>> made;
    SpeechDecoderFactory factory()
    {
        return [this] {
            auto decoder = std::make_unique<FakeSpeechDecoder>();
            made << decoder.get();
            return std::unique_ptr<SpeechDecoder>(std::move(decoder));
        };
    }
    FakeSpeechDecoder* last() const { return made.isEmpty() ? nullptr : made.last().data(); }
};

// A virtual microphone: every engine the factory builds plays the same samples on the scheduler's clock.
struct VirtualMicrophone
{
    QByteArray pcm;
    double origin = 0;
    int failingStarts = 0; // the next n engines cannot be opened
    bool alwaysFail = false;
    int built = 0;
    QList<QPointer<FileCaptureSource>> sources;

    CaptureSourceFactory factory()
    {
        return [this] {
            auto source = std::make_unique<FileCaptureSource>(pcm, origin);
            ++built;
            if (alwaysFail || failingStarts > 0) {
                if (failingStarts > 0)
                    --failingStarts;
                source->setStartError(
                    Error{QStringLiteral("FileCaptureSource"), 1, QStringLiteral("no device")});
            }
            sources << source.get();
            return std::unique_ptr<CaptureSource>(std::move(source));
        };
    }
};

// A microphone whose sound server falls behind, as on a busy machine: while held it delivers nothing, and on
// release everything it kept back arrives at once. Nothing is lost.
class HeldBackCaptureSource : public CaptureSource
{
public:
    HeldBackCaptureSource(QByteArray pcm, double origin)
        : m_inner(std::move(pcm), origin)
    {
        connect(&m_inner, &CaptureSource::audio, this, [this](const QByteArray& block) {
            m_kept += block;
            if (!m_held)
                release();
        });
    }

    void hold() { m_held = true; }
    void release()
    {
        m_held = false;
        const QByteArray kept = std::exchange(m_kept, {});
        if (!kept.isEmpty())
            Q_EMIT audio(kept);
    }

    Result<void> start() override { return m_inner.start(); }
    void stop() override { m_inner.stop(); }
    bool isRunning() const override { return m_inner.isRunning(); }
    QString deviceDescription() const override { return m_inner.deviceDescription(); }

private:
    FileCaptureSource m_inner;
    QByteArray m_kept;
    bool m_held = false;
};

// Samples numbered 0, 1, 2, ... (wrapping at 16 bits): any missing or repeated sample shows.
inline QByteArray rampSamples(qint64 count)
{
    QByteArray out(count * 2, Qt::Uninitialized);
    for (qint64 i = 0; i < count; ++i)
        qToLittleEndian<qint16>(qint16(quint16(i & 0xFFFF)), out.data() + 2 * i);
    return out;
}
