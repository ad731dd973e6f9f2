#include "app/wiring/InsertionServiceSession.h"

#include "input/TextInsertionService.h"

InsertionServiceSession::InsertionServiceSession(TextInsertionService& service)
    : m_service(service)
{}

void InsertionServiceSession::resetAllState()
{
    m_service.beginRecording();
}

void InsertionServiceSession::setIsNewRecordingSession(bool isNew)
{
    m_service.isNewRecordingSession = isNew;
}
