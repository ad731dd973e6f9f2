#pragma once

#include "dictation/RecordingOrigin.h"

// The text-insertion state that a new recording starts afresh (TextInsertionService).
class TextInsertionSession
{
public:
    virtual ~TextInsertionSession() = default;

    virtual void resetAllState() = 0;
    virtual void setIsNewRecordingSession(bool isNew) = 0;
    // `recording` begins; `continued` when it goes on after a device change.
    virtual void recordingBegins(const RecordingOrigin& recording, bool continued)
    {
        (void)recording;
        (void)continued;
    }
};
