#pragma once

#include "dictation/TranscriptRouter.h"

class TranscriptionResultHandler;

// The transcript router as the recording side reports sessions and text to it.
class ResultHandlerTranscriptRouter : public TranscriptRouter
{
public:
    explicit ResultHandlerTranscriptRouter(TranscriptionResultHandler& handler);

    void endSession() override;
    void setMeetingMode(bool meetingMode) override;
    void processAccumulatedText(const QString& text) override;
    void processTranscription(const QString& text, const QDateTime& timestamp, bool isTemporary) override;

private:
    TranscriptionResultHandler& m_handler;
};
