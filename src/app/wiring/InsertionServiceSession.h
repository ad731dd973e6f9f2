#pragma once

#include "dictation/TextInsertionSession.h"

class TextInsertionService;

// The text-insertion service as a new recording starts it afresh.
class InsertionServiceSession : public TextInsertionSession
{
public:
    explicit InsertionServiceSession(TextInsertionService& service);

    void resetAllState() override;
    void setIsNewRecordingSession(bool isNew) override;
    // A dictation's phrases go to the window that has the keyboard as it begins.
    void recordingBegins(const RecordingOrigin& recording, bool continued) override;

private:
    TextInsertionService& m_service;
};
