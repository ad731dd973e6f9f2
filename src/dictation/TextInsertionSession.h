#pragma once

// The text-insertion state that a new recording starts afresh (TextInsertionService).
class TextInsertionSession
{
public:
    virtual ~TextInsertionSession() = default;

    virtual void resetAllState() = 0;
    virtual void setIsNewRecordingSession(bool isNew) = 0;
};
