#pragma once

#include "meetings/MeetingNoteData.h"
#include "meetings/MeetingNoteStorage.h"
#include "notes/BaseNote.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class MeetingNote;
class MeetingNoteStorage;
using MeetingNotePtr = std::shared_ptr<MeetingNote>;

// A note that also keeps the transcript of a recorded meeting, a summary, the chosen template, the meeting's
// length and its attendees. Lives on the main thread; every save hands a snapshot to the storage's writer,
// which writes the newest state of the note last.
class MeetingNote : public BaseNote
{
    Q_OBJECT
    Q_PROPERTY(QString transcript READ transcript NOTIFY transcriptChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY summaryChanged)
    Q_PROPERTY(bool isRecording READ isRecording WRITE setIsRecording NOTIFY isRecordingChanged)

public:
    // A new note with a fresh id; `storage` (may be null) is where it saves itself.
    static MeetingNotePtr create(const QString& title, const QString& content, const QDateTime& createdAt,
                                 const QDateTime& updatedAt, MeetingNoteStorage* storage);
    // A note read from its file; `readDigest` is of the bytes it was read from.
    static MeetingNotePtr fromStorage(const MeetingNoteData& data, const QString& fileName,
                                      MeetingNoteStorage* storage, const QByteArray& readDigest = {});

    QString transcript() const { return m_transcript; }
    QString summary() const { return m_summary; }
    // The summary as the meeting's: empty where the file holds one of the sentences earlier versions wrote in
    // place of a summary, which promised one that nothing makes. The file keeps them as they are.
    QString meetingSummary() const;
    static bool isOldSummarySentence(const QString& summary);
    double meetingDuration() const { return m_meetingDuration; }
    QStringList attendees() const { return m_attendees; }
    std::optional<QString> templateId() const { return m_templateId; }
    bool isRecording() const { return m_isRecording; }
    // Of the file's bytes this note was made from; empty for a note made here. A later listing does not
    // change it. Until this note saves here it stands for what the note shows; from then on the store
    // knows, per object, what its last save wrote (MeetingNoteStorage::basisOf).
    QByteArray readDigest() const { return m_readDigest; }
    // Tells the store which note object asks (see m_incarnation).
    quint64 incarnation() const { return m_incarnation; }
    MeetingNoteData snapshot() const;

    void setIsRecording(bool recording);
    void setTemplateId(const std::optional<QString>& templateId);
    void setSummary(const QString& summary);
    void setTranscript(const QString& transcript);
    // Sets the change time to now.
    void stamp();

    // Appends one transcribed passage after an empty line, stamps the note and saves it.
    void addTranscript(const QString& text);
    // Counts `seconds` more of recording into the meeting's length and saves the note.
    void addRecordedTime(double seconds);
    // Hands the current state to the writer and returns at once; the outcome arrives as saved/saveFailed.
    void save() override;
    // The same; `writtenHere` runs on the storage's thread as soon as the file holds the note as it is now
    // (true), or its write failed (false), before anything later is written.
    void save(std::function<void(bool written)> writtenHere);

    // Whether this note object handed a save to its storage in this run.
    bool wasSavedHere() const { return m_savedHere; }

    // The note the person's version went on in when another program changed this note's file: a save or a
    // passage of this note from then on goes there. Null while this note is the person's own.
    MeetingNotePtr successor() const { return m_successor.lock(); }

Q_SIGNALS:
    void transcriptChanged();
    void summaryChanged();
    void isRecordingChanged();
    void templateIdChanged();
    // Another program changed this note's file while it was open here: that file is left as it is, and the
    // person's version was written beside it as `successor`, which goes on from here.
    void keptBeside(const MeetingNotePtr& successor, const MeetingNoteStorage::KeptBeside& kept);

private:
    MeetingNote(const QString& title, const QString& content, const QDateTime& createdAt,
                const QDateTime& updatedAt, MeetingNoteStorage* storage);
    MeetingNote(const MeetingNoteData& data, MeetingNoteStorage* storage);
    // The note's file was changed by another program and the person's version written beside it.
    void goOnAs(const MeetingNoteStorage::KeptBeside& kept);

    QString m_transcript;
    QString m_summary;
    double m_meetingDuration = 0;
    QStringList m_attendees;
    std::optional<QString> m_templateId;
    bool m_isRecording = false;
    QByteArray m_readDigest;
    bool m_savedHere = false;
    // Tells this note object's saves from those of one read again later under the same id and bytes.
    const quint64 m_incarnation;
    MeetingNoteStorage* m_storage = nullptr;
    std::weak_ptr<MeetingNote> m_successor;
};
