/*
 * Passes the start of a recording on to the text-insertion service, and ties the id of a fresh
 * dictation to the window in front at that moment.
 */
#include "app/wiring/InsertionServiceSession.h"

#include "input/TextInsertionService.h"
#include "workspace/Workspace.h"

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

void InsertionServiceSession::recordingBegins(const RecordingOrigin& recording, bool continued)
{
    // Meetings and continued recordings leave the target as it is.
    if (recording.meeting || continued)
        return;
    // With no application in front, window 0 is passed.
    const std::optional<RunningApplication> active = Workspace::shared().frontmostApplication();
    m_service.accessibilityTextInsertion.setTargetWindow(recording.id, active ? active->window : 0);
}
