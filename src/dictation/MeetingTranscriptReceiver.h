#pragma once

#include <QDateTime>
#include <QString>

// Receives every timestamped transcript; keeps it only while a meeting note is recording.
// Implemented by the meeting-note manager.
class MeetingTranscriptReceiver
{
public:
    virtual ~MeetingTranscriptReceiver() = default;

    // Called on the main thread.
    virtual void handleTranscriptionResult(const QString& text, const QDateTime& date) = 0;
};
