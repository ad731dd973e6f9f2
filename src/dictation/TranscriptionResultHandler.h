#pragma once

#include "dictation/RecordingOrigin.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>

class MeetingTranscriptReceiver;
class SpeakingSpeedRecorder;
class TranscriptInserter;

// The junction of finished transcripts: every transcript of the dictation stack arrives here and leaves for
// the meeting notes, the text insertion (outside meeting mode) and the speaking-speed statistics. It also
// keeps a speaking session whose end resets the text-insertion state: a silence ends it, and so does the
// segment the silence cut, once its words are in.
//
// Routing runs on the thread the handler lives on (the main thread), one transcript at a time in the order
// they arrive; calls from other threads are queued there.
class TranscriptionResultHandler : public QObject
{
    Q_OBJECT

public:
    explicit TranscriptionResultHandler(QObject* parent = nullptr);

    // Receivers; each must outlive the handler or be unset (nullptr) before it goes.
    void setMeetingNoteManager(MeetingTranscriptReceiver* manager);
    MeetingTranscriptReceiver* meetingNoteManager() const { return m_meetingNoteManager; }
    void setTextInsertion(TranscriptInserter* textInsertion) { m_textInsertion = textInsertion; }
    void setSpeedMetrics(SpeakingSpeedRecorder* speedMetrics) { m_speedMetrics = speedMetrics; }

    void setMeetingMode(bool enabled);
    bool isInMeetingMode() const { return m_isInMeetingMode; }
    std::optional<QDateTime> currentSessionStartTime() const { return m_currentSessionStartTime; }

    // Routes one transcript. `speakingDuration` is how long the speaker talked for it, when the caller knows
    // (from the segment's audio); otherwise the time since `timestamp` is taken. `recording` is the recording
    // the audio came from, when the caller knows: the words of a meeting that is still being transcribed
    // after a dictation has started go to the meeting, never into the focused field, and the meeting notes
    // know which meeting they belong to.
    void processTranscription(const QString& text, const std::optional<QDateTime>& timestamp, bool temporary,
                              std::optional<double> speakingDuration = std::nullopt,
                              const std::optional<RecordingOrigin>& recording = std::nullopt);
    // Delivers text accumulated outside the segment road, then starts a new session.
    void processAccumulatedText(const QString& text);
    void startSession();
    // A silence was heard: closes the session when a transcript came since the last reset.
    void endSession();
    // A dictated segment cut at a silence has been transcribed (or had no words): the session it ended is
    // over, so the words of the next segment begin afresh, whether the recogniser is quicker or slower than
    // the speech. A meeting's segments leave the text insertion alone.
    void endSessionOfSegment(const std::optional<RecordingOrigin>& recording);

    // Non-empty runs between U+0020 characters.
    static int wordCount(const QString& text);

private:
    bool onOwnThread() const;
    void insert(const QString& text, bool isFinal, const std::optional<RecordingOrigin>& recording = {});

    MeetingTranscriptReceiver* m_meetingNoteManager = nullptr;
    TranscriptInserter* m_textInsertion = nullptr;
    SpeakingSpeedRecorder* m_speedMetrics = nullptr;
    bool m_isInMeetingMode = false;
    std::optional<QDateTime> m_currentSessionStartTime;
};
