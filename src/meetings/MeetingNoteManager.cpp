#include "meetings/MeetingNoteManager.h"

#include "log/Log.h"

TALVO_LOGGING_CATEGORY(lcMeetingNoteManager, "MeetingNoteManager")

MeetingNoteManager::MeetingNoteManager(QObject* parent)
    : QObject(parent)
{
}

void MeetingNoteManager::handleTranscriptionResult(const QString& text, const QDateTime&)
{
    Log::console(lcMeetingNoteManager(), QStringLiteral("⚠️ No meeting note is recording; dropping a transcript of %1 "
                                                        "characters")
                                             .arg(text.size()));
}
