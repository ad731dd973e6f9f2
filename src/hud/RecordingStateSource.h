#pragma once

#include <QObject>

// The published state of the recording coordinator that the floating panels show. The coordinator implements
// it (or an adapter over it does); each setter of the implementation emits the matching signal only on a
// real change, on the main thread.
class RecordingStateSource : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isAudioSetupInProgress READ isAudioSetupInProgress NOTIFY isAudioSetupInProgressChanged)
    Q_PROPERTY(bool isSpeechDetected READ isSpeechDetected NOTIFY isSpeechDetectedChanged)
    Q_PROPERTY(bool isInMeetingMode READ isInMeetingMode NOTIFY isInMeetingModeChanged)

public:
    using QObject::QObject;

    virtual bool isRecording() const = 0;
    virtual bool isAudioSetupInProgress() const = 0;
    virtual bool isSpeechDetected() const = 0;
    virtual bool isInMeetingMode() const = 0;

Q_SIGNALS:
    void isRecordingChanged();
    void isAudioSetupInProgressChanged();
    void isSpeechDetectedChanged();
    void isInMeetingModeChanged();
};
