#pragma once

#include <QMetaType>

// What a recording is for: dictation into the focused field, or the transcript of a meeting note.
enum class RecordingMode
{
    transcriptionOnly,
    meetingTranscription,
};

Q_DECLARE_METATYPE(RecordingMode)
