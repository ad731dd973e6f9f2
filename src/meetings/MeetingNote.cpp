/*
 * Holds one meeting note in memory and saves it through a MeetingNoteStorage. Recorded time and
 * transcript passages change the fields and save at once, while the plain setters signal a change
 * and leave saving to their caller. A save hands over a snapshot, and its result comes back
 * through a callback that records the file name or reports a failure. When the storage kept the
 * version in a file beside the old one, a successor note takes over, and later time, passages and
 * saves given to this note go to it.
 */
#include "meetings/MeetingNote.h"

#include "log/Log.h"
#include "meetings/MeetingNoteStorage.h"
#include "scheduler/Scheduler.h"

#include <QPointer>

#include <atomic>

TALVO_LOGGING_CATEGORY(lcMeetingNote, "MeetingNote")

namespace {

// Counting starts at 1 and goes up with each MeetingNote constructed, so two objects made from the
// same stored note still differ. The atomic keeps the numbers distinct across threads.
quint64 nextIncarnation()
{
    static std::atomic<quint64> last{0};
    return ++last;
}

} // namespace

MeetingNote::MeetingNote(const QString& title, const QString& content, const QDateTime& createdAt,
                         const QDateTime& updatedAt, MeetingNoteStorage* storage)
    : BaseNote(title, content, createdAt, updatedAt)
    , m_incarnation(nextIncarnation())
    , m_storage(storage)
{}

MeetingNote::MeetingNote(const MeetingNoteData& data, MeetingNoteStorage* storage)
    : BaseNote(BaseNote::fromStorage, data.id, data.title, data.content, data.createdAt, data.updatedAt)
    , m_transcript(data.transcript)
    , m_summary(data.summary)
    , m_meetingDuration(data.meetingDuration)
    , m_attendees(data.attendees)
    , m_templateId(data.templateId)
    , m_incarnation(nextIncarnation())
    , m_storage(storage)
{}

MeetingNotePtr MeetingNote::create(const QString& title, const QString& content, const QDateTime& createdAt,
                                   const QDateTime& updatedAt, MeetingNoteStorage* storage)
{
    return MeetingNotePtr(new MeetingNote(title, content, createdAt, updatedAt, storage));
}

MeetingNotePtr MeetingNote::fromStorage(const MeetingNoteData& data, const QString& fileName,
                                        MeetingNoteStorage* storage, const QByteArray& readDigest)
{
    MeetingNotePtr note(new MeetingNote(data, storage));
    // Empty for a note without a known file version, as in goOnAs; save hands this digest to the
    // storage along with the snapshot.
    note->m_readDigest = readDigest;
    // What the note shows now is that version of its file.
    if (storage && !readDigest.isEmpty())
        storage->files().read(data.id, readDigest);
    if (!fileName.isEmpty())
        note->setLastSavedFilename(fileName);
    return note;
}

// The values are copied out, so edits made after a save was handed over do not reach it. Whether
// the note is recording is left out; goOnAs carries that over itself.
MeetingNoteData MeetingNote::snapshot() const
{
    MeetingNoteData data;
    data.id = id();
    data.title = title();
    data.content = content();
    data.transcript = m_transcript;
    data.summary = m_summary;
    data.createdAt = createdAt();
    data.updatedAt = updatedAt();
    data.meetingDuration = m_meetingDuration;
    data.attendees = m_attendees;
    data.templateId = m_templateId;
    return data;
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
    if (m_templateId == templateId)
        return;
    m_templateId = templateId;
    Q_EMIT templateIdChanged();
}

bool MeetingNote::isOldSummarySentence(const QString& summary)
{
    static const QStringList sentences{
        QStringLiteral("Meeting summary will be generated here using an LLM."),
        QStringLiteral(
            "No summary available yet. Once you've recorded a meeting, a summary will be generated.")};
    // Blanks around a sentence are ignored, but a sentence with more text added does not match and
    // is shown as a real summary.
    return sentences.contains(summary.trimmed());
}

QString MeetingNote::meetingSummary() const
{
    return isOldSummarySentence(m_summary) ? QString() : m_summary;
}

void MeetingNote::setSummary(const QString& summary)
{
    if (m_summary == summary)
        return;
    m_summary = summary;
    Q_EMIT summaryChanged();
}

void MeetingNote::setTranscript(const QString& transcript)
{
    if (m_transcript == transcript)
        return;
    m_transcript = transcript;
    Q_EMIT transcriptChanged();
}

void MeetingNote::stamp()
{
    setUpdatedAt(now());
}

void MeetingNote::addRecordedTime(double seconds)
{
    // Recorded into this note after the person's version went on beside it: the time is that version's.
    if (const MeetingNotePtr next = successor()) {
        next->addRecordedTime(seconds);
        return;
    }
    // The negated test refuses NaN along with zero and negative times; once added, a NaN would
    // stay in the sum for good. updatedAt is left alone here.
    if (isReadOnly() || !(seconds > 0))
        return;
    m_meetingDuration += seconds;
    save();
}

void MeetingNote::addTranscript(const QString& text)
{
    if (const MeetingNotePtr next = successor()) {
        next->addTranscript(text);
        return;
    }
    if (isReadOnly()) {
        Q_EMIT saveFailed(id(), readOnlyMessage());
        return;
    }
    Log::userContent(lcMeetingNote(),
                     QStringLiteral("🔤 MeetingNote.addTranscript called with: \"%1\"").arg(text));
    // A passage in which no words were heard would only add an empty paragraph.
    if (text.trimmed().isEmpty())
        return;
    // An empty line separates passages: "Hello" and then "World" give three lines, the middle one
    // empty.
    if (m_transcript.isEmpty())
        m_transcript = text;
    else
        m_transcript += QStringLiteral("\n\n") + text;
    stamp();
    Log::console(lcMeetingNote(),
                 QStringLiteral("📝 MeetingNote: Added transcript line. Transcript now has %1 lines.")
                     .arg(m_transcript.split(u'\n').size()));
    Log::userContent(
        lcMeetingNote(),
        QStringLiteral("📝 MeetingNote: Transcript now ends with: \"%1\"").arg(m_transcript.right(50)));
    Q_EMIT transcriptChanged();
    save();
}

void MeetingNote::save()
{
    save({});
}

// On a read-only note or without storage, writtenHere gets false at once; otherwise it is handed
// to the storage, separately from the result callback below.
void MeetingNote::save(std::function<void(bool written)> writtenHere)
{
    if (const MeetingNotePtr next = successor()) {
        next->save(std::move(writtenHere));
        return;
    }
    if (isReadOnly()) {
        Q_EMIT saveFailed(id(), readOnlyMessage());
        if (writtenHere)
            writtenHere(false);
        return;
    }
    if (!m_storage) {
        if (writtenHere)
            writtenHere(false);
        return;
    }
    m_savedHere = true;
    // The note may be destroyed before the result arrives, so the callback checks a guarded
    // pointer before touching it.
    QPointer<MeetingNote> self(this);
    m_storage->saveMeetingNote(
        snapshot(), lastSavedFilename().value_or(QString()), m_readDigest, Scheduler::shared().now(), this,
        [self](Result<MeetingNoteStorage::Saved> saved) {
            if (!self)
                return;
            if (!saved) {
                Log::warning(lcMeetingNote(),
                             QStringLiteral("Error saving meeting note: ") + saved.error().message);
                Q_EMIT self->saveFailed(self->id(), saved.error().message);
                return;
            }
            // With two saves under way both may come back as kept beside; the first makes the
            // successor, and the second finds it and makes no other.
            if (saved->keptBeside && !self->m_successor.lock()) {
                self->goOnAs(*saved->keptBeside);
                return;
            }
            // Only a written file becomes the note's file: after a failed write the
            // next save still knows the old name and removes it.
            self->setLastSavedFilename(saved->fileName);
            Q_EMIT self->saved(self->id());
        },
        std::move(writtenHere), m_incarnation);
}

void MeetingNote::goOnAs(const MeetingNoteStorage::KeptBeside& kept)
{
    // Everything this note holds now goes on, the passages and edits made since the save included.
    MeetingNoteData data = snapshot();
    data.id = kept.id;
    data.title = kept.title;
    // No digest is passed, so the successor starts without a known file version.
    const MeetingNotePtr next = fromStorage(data, kept.fileName, m_storage);
    next->m_isRecording = m_isRecording;
    // This reference is weak: unless a keptBeside listener holds on to next, the successor is gone
    // when this function returns.
    m_successor = next;
    Log::console(lcMeetingNote(), QStringLiteral("Another program changed the file of meeting note %1; the "
                                                 "note goes on as %2 beside it")
                                      .arg(id(), kept.id));
    // The signal comes before the save, so listeners can connect to the new note and hear if that
    // save fails.
    Q_EMIT keptBeside(next, kept);
    // What changed here after the version kept beside was written reaches its file.
    next->save();
}
