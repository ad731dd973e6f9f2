/*
 * Passes each call of the recording side straight on to the result handler, which is held by
 * reference and must outlive this object. Only the timestamp changes form on the way.
 */
#include "app/wiring/ResultHandlerTranscriptRouter.h"

#include "dictation/TranscriptionResultHandler.h"

ResultHandlerTranscriptRouter::ResultHandlerTranscriptRouter(TranscriptionResultHandler& handler)
    : m_handler(handler)
{}

void ResultHandlerTranscriptRouter::endSession()
{
    m_handler.endSession();
}

void ResultHandlerTranscriptRouter::setMeetingMode(bool meetingMode)
{
    m_handler.setMeetingMode(meetingMode);
}

void ResultHandlerTranscriptRouter::processAccumulatedText(const QString& text)
{
    m_handler.processAccumulatedText(text);
}

void ResultHandlerTranscriptRouter::processTranscription(const QString& text, const QDateTime& timestamp,
                                                         bool isTemporary)
{
    // An invalid date is how the caller's side says "no time"; the handler gets an empty optional
    // for it.
    m_handler.processTranscription(text, timestamp.isValid() ? std::optional(timestamp) : std::nullopt,
                                   isTemporary);
}
