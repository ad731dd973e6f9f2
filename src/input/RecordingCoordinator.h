#pragma once

#include "dictation/RecordingMode.h"

#include <QObject>

#include <optional>

// What the hotkeys need of the recording coordinator (AudioManager): start and stop a recording in a mode and
// follow whether one runs. The coordinator emits isRecordingChanged on the main thread on every real change.
class RecordingCoordinator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)

public:
    using QObject::QObject;
    ~RecordingCoordinator() override = default;

    virtual bool isRecording() const = 0;
    virtual std::optional<RecordingMode> recordingMode() const = 0;
    // Signed out, the coordinator only logs and keeps its mode.
    virtual void setRecordingMode(RecordingMode mode) = 0;
    // No mode: set after a stop.
    virtual void clearRecordingMode() = 0;
    // Refused (with the coordinator's own sign-in prompt or log line) when signed out or already recording.
    virtual void startRecording() = 0;
    virtual void stopRecording() = 0;

Q_SIGNALS:
    void isRecordingChanged(bool isRecording);
};
