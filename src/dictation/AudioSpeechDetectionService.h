#pragma once

#include "dictation/SpeechRecognizer.h"

#include <QDateTime>
#include <QObject>

#include <functional>
#include <optional>

class CaptureSource;
class TranscriptRouter;

// Speech detection of one recording coordinator. Each service has a recogniser of its own, so a second
// coordinator (the first-run wizard's) never takes over the first one's speech and silence reports.
// It keeps the last-speech time that segments carry and that the coordinator consults at a stop.
class AudioSpeechDetectionService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSpeechDetected READ isSpeechDetected NOTIFY isSpeechDetectedChanged)
    Q_PROPERTY(
        QDateTime lastSpeechDetectedTime READ lastSpeechDetectedTime NOTIFY lastSpeechDetectedTimeChanged)
    Q_PROPERTY(bool isProcessingSpeech READ isProcessingSpeech NOTIFY isProcessingSpeechChanged)

public:
    AudioSpeechDetectionService(SpeechDecoderFactory decoderFactory, TranscriptRouter* router,
                                QObject* parent = nullptr);
    ~AudioSpeechDetectionService() override;

    bool isSpeechDetected() const { return m_speechDetected; }
    // Invalid when there is none.
    QDateTime lastSpeechDetectedTime() const { return m_lastSpeech; }
    bool isProcessingSpeech() const { return m_processing; }
    SpeechRecognizer* speechRecognizer() { return &m_recognizer; }

    std::optional<RecordingMode> currentRecordingMode;

    void startDetection(CaptureSource* engine);
    void stopDetection();
    bool hasRecentSpeech(double window) const;

    std::function<void()> onSpeechDetected;
    // As the recogniser tells it: the seconds of the newest audio that came after the silence.
    std::function<void(double unheardSeconds)> onSilenceDetected;

Q_SIGNALS:
    void isSpeechDetectedChanged(bool detected);
    void lastSpeechDetectedTimeChanged(const QDateTime& time);
    void isProcessingSpeechChanged(bool processing);

private:
    void handleSpeechDetected();
    void handleSilenceDetected(double unheardSeconds);
    void setSpeechDetected(bool detected);
    void setLastSpeech(const QDateTime& time);
    void setProcessing(bool processing);

    SpeechRecognizer m_recognizer;
    TranscriptRouter* m_router;
    bool m_speechDetected = false;
    QDateTime m_lastSpeech;
    bool m_processing = false;
};
