#pragma once

#include "dictation/RecordingOrigin.h"

#include <QDateTime>
#include <QString>

#include <optional>

// Receives every timestamped transcript; keeps only a meeting's. Implemented by the meeting-note manager.
class MeetingTranscriptReceiver
{
public:
    virtual ~MeetingTranscriptReceiver() = default;

    // Called on the main thread. `recording`: the recording the words come from, when known; they belong to
    // the meeting note that recording was for.
    virtual void
    handleTranscriptionResult(const QString& text, const QDateTime& date,
                              const std::optional<RecordingOrigin>& recording = std::nullopt) = 0;
};
