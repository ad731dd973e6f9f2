#pragma once

#include <QDateTime>
#include <QString>

// Where finished transcripts go (TranscriptionResultHandler), as the recording side uses it.
class TranscriptRouter
{
public:
    virtual ~TranscriptRouter() = default;

    // A speaking session ended at a silence.
    virtual void endSession() = 0;
    virtual void setMeetingMode(bool meetingMode) = 0;
    virtual void processAccumulatedText(const QString& text) = 0;
    // `timestamp` invalid = none.
    virtual void processTranscription(const QString& text, const QDateTime& timestamp, bool isTemporary) = 0;
};
