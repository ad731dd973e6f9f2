#include "meetings/MeetingNote.h"

#include "log/Log.h"
#include "meetings/MeetingNoteFile.h"
#include "meetings/MeetingNoteStorage.h"

#include <QPointer>

TALVO_LOGGING_CATEGORY(lcMeetingNote, "MeetingNote")

namespace {
QDateTime nowUtc()
{
    return QDateTime::currentDateTimeUtc();
}
} // namespace

MeetingNote::MeetingNote(MeetingNoteData data, MeetingNoteStorage* storage)
    : m_data(std::move(data))
    , m_storage(storage)
{}

MeetingNotePtr MeetingNote::create(const QString& title, const QString& content, const QDateTime& createdAt,
                                   const QDateTime& updatedAt, MeetingNoteStorage* storage)
{
    MeetingNoteData data;
    data.id = MeetingNoteFile::newId();
    data.title = title;
    data.content = content;
    data.createdAt = createdAt;
    data.updatedAt = updatedAt;
    return MeetingNotePtr(new MeetingNote(std::move(data), storage));
}

MeetingNotePtr MeetingNote::fromStorage(const MeetingNoteData& data, const QString& fileName,
                                        MeetingNoteStorage* storage)
{
    MeetingNotePtr note(new MeetingNote(data, storage));
    if (!fileName.isEmpty())
        note->m_lastSavedFilename = fileName;
    return note;
}

void MeetingNote::setIsRecording(bool recording)
{
    if (m_isRecording == recording)
        return;
    m_isRecording = recording;
    Q_EMIT isRecordingChanged();
}

void MeetingNote::setTemplateId(const std::optional<QString>& templateId)
{
    if (m_data.templateId == templateId)
        return;
    m_data.templateId = templateId;
    Q_EMIT templateIdChanged();
}

void MeetingNote::setUpdatedAt(const QDateTime& date)
{
    m_data.updatedAt = date;
    Q_EMIT updatedAtChanged();
}

void MeetingNote::setSummary(const QString& summary)
{
    if (m_data.summary == summary)
        return;
    m_data.summary = summary;
    Q_EMIT summaryChanged();
}

void MeetingNote::setTranscript(const QString& transcript)
{
    if (m_data.transcript == transcript)
        return;
    m_data.transcript = transcript;
    Q_EMIT transcriptChanged();
}

void MeetingNote::updateContent(const QString& content)
{
    if (m_data.content != content) {
        m_data.content = content;
        Q_EMIT contentChanged();
    }
    setUpdatedAt(nowUtc());
    save();
}

void MeetingNote::updateTitle(const QString& title)
{
    if (m_data.title == title)
        return;
    m_data.title = title;
    Q_EMIT titleChanged();
    setUpdatedAt(nowUtc());
    save();
}

void MeetingNote::addTranscript(const QString& text)
{
    Log::userContent(lcMeetingNote(),
                     QStringLiteral("🔤 MeetingNote.addTranscript called with: \"%1\"").arg(text));
    if (m_data.transcript.isEmpty())
        m_data.transcript = text;
    else
        m_data.transcript += QStringLiteral("\n\n") + text;
    setUpdatedAt(nowUtc());
    Log::console(lcMeetingNote(),
                 QStringLiteral("📝 MeetingNote: Added transcript line. Transcript now has %1 lines.")
                     .arg(m_data.transcript.split(u'\n').size()));
    Log::userContent(
        lcMeetingNote(),
        QStringLiteral("📝 MeetingNote: Transcript now ends with: \"%1\"").arg(m_data.transcript.right(50)));
    Q_EMIT transcriptChanged();
    save();
}

void MeetingNote::save()
{
    if (!m_storage)
        return;
    QPointer<MeetingNote> self(this);
    m_storage->saveMeetingNote(
        snapshot(), m_lastSavedFilename.value_or(QString()), this, [self](Result<QString> written) {
            if (!self)
                return;
            if (!written) {
                Log::warning(lcMeetingNote(),
                             QStringLiteral("Error saving meeting note: ") + written.error().message);
                Q_EMIT self->saveFailed(written.error());
                return;
            }
            // Only a written file becomes the note's file: after a failed write the
            // next save still knows the old name and removes it.
            self->m_lastSavedFilename = *written;
            Q_EMIT self->saved(*written);
        });
}
