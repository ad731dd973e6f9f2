#pragma once

#include "input/RecordingCoordinator.h"
#include "input/SelectedTextCapture.h"
#include "keys/KeyListener.h"
#include "scheduler/Scheduler.h"

#include <QPointer>

#include <functional>
#include <optional>

// A key listener fed by the test.
class FakeKeyListener : public KeyListener
{
    Q_OBJECT

public:
    std::optional<Error> refusal;
    bool healthy = true;
    bool capturing = false;

    Result<void> start() override
    {
        if (refusal)
            return std::unexpected(*refusal);
        return {};
    }
    bool isHealthy() const override { return healthy; }
    void setCapturing(bool on) override { capturing = on; }
    void loseConnection()
    {
        healthy = false;
        Q_EMIT connectionLost();
    }
};

// A recording coordinator that, like the real one, reports a started recording on the next turn of the main
// loop, and refuses while "signed out".
class FakeRecordingCoordinator : public RecordingCoordinator
{
    Q_OBJECT

public:
    bool signedIn = true;
    int starts = 0;
    int stops = 0;
    QList<std::optional<RecordingMode>> modesAtStart;

    bool isRecording() const override { return m_recording; }
    std::optional<RecordingMode> recordingMode() const override { return m_mode; }
    void setRecordingMode(RecordingMode mode) override
    {
        if (signedIn)
            m_mode = mode;
    }
    void clearRecordingMode() override { m_mode.reset(); }
    void startRecording() override
    {
        ++starts;
        modesAtStart << m_mode;
        if (!signedIn || m_recording)
            return;
        Scheduler::shared().after(0, this, [this] { setRecording(true); });
    }
    void stopRecording() override
    {
        ++stops;
        if (m_recording)
            Scheduler::shared().after(0, this, [this] { setRecording(false); });
    }

    // The recording ends or begins on its own (a failure, a meeting note).
    void setRecording(bool recording)
    {
        if (m_recording == recording)
            return;
        m_recording = recording;
        Q_EMIT isRecordingChanged(recording);
    }

private:
    bool m_recording = false;
    std::optional<RecordingMode> m_mode;
};

// A selection capture that answers when the test says so, or at once with a prepared answer.
class FakeSelectedTextCapture : public SelectedTextCapture
{
public:
    FrontmostApplication app{QStringLiteral("Kate"), QStringLiteral("kate")};
    // When set, every capture answers at once with it.
    std::optional<std::optional<QString>> immediateAnswer;
    int captures = 0;

    FrontmostApplication frontmostApplication() const override { return app; }
    void captureSelectedText(QObject* context,
                             std::function<void(const std::optional<QString>&)> done) override
    {
        ++captures;
        if (immediateAnswer) {
            done(*immediateAnswer);
            return;
        }
        m_context = context;
        m_done = std::move(done);
    }

    bool pending() const { return bool(m_done); }
    void answer(const std::optional<QString>& text)
    {
        auto done = std::exchange(m_done, nullptr);
        if (done && m_context)
            done(text);
    }

private:
    QPointer<QObject> m_context;
    std::function<void(const std::optional<QString>&)> m_done;
};
