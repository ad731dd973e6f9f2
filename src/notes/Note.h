#pragma once

#include "notes/BaseNote.h"
#include "notes/BaseNoteStorage.h"
#include "notes/NoteData.h"

#include <memory>

class NoteStorage;

// A plain note, saved to its own Markdown file by the note store.
class Note : public BaseNote
{
    Q_OBJECT

public:
    Note(NoteStorage& storage, const QString& title, const QString& content, const QDateTime& createdAt,
         const QDateTime& updatedAt, QObject* parent = nullptr);
    Note(NoteStorage& storage, FromStorage, const NoteData& data, QObject* parent = nullptr);
    // A note listed from its file without its text: the text is read from the file when first asked for.
    Note(NoteStorage& storage, FromStorage, const NoteData& data, const QString& fileName,
         QObject* parent = nullptr);

    NoteData data() const;
    // Hands a snapshot to the store's writer and returns at once; a failure is logged and sent as saveFailed.
    // When another program changed the note's file since it was read, that file is left as it is and this
    // version is written beside it as a new note: see keptAsNewNote.
    void save() override;
    // The person left the note (or Talvo quits): its file is looked at once more, so that a sync tool's
    // late echo of an earlier save, or another program's change since the last one, is not left unseen.
    void lookAgain();

    // Tells this note object from another read later under the same id (after this one was deleted).
    quint64 incarnation() const { return m_incarnation; }
    // The id a version of this note is kept under when its file was changed by another program; a new one
    // once such a version was handed over. Made at the first save: a list holds thousands of notes never
    // saved.
    QString keptId() const;
    // "<title> (edited in Talvo) <local time>".
    static QString keptTitle(const QString& title, const QDateTime& at);
    // The store wrote `kept` (in its file `fileName`) beside this note's file, which another program
    // changed: this note takes that newer file's title and text and sends keptAsNewNote. Main thread.
    void versionKeptBeside(const NoteData& kept, const QString& fileName);
    // Takes what the store wrote for this note (its title, text and change time) without saving.
    void takeStored(const NoteData& data);
    // The one message that says what became of both versions.
    static QString keptAsNewNoteMessage(const QString& theirsTitle, const QString& keptTitle);

    // Of the bytes of the file the note's text was read from (or last written as); empty for a note read
    // from no file. Kept by the store's keeper of item files.
    QByteArray readDigest() const;
    void setReadDigest(const QByteArray& digest);
    // How many times both versions were kept since this object was made: a save asked for before the note
    // learnt of the last time belongs to the version kept beside.
    quint64 round() const { return m_round; }
    // A look found that another program changed the note's file after its last save, with nothing typed
    // since: the note takes that file's title and text (nothing is written, nothing is copied) and sends
    // reloadedFromFile with no message. A file that cannot be read leaves the note as it is.
    void takeTheirs();
    // The note is opened again: when another program changed its file since it was last read or written
    // here, it takes that file whole before anything is typed (tookNewerFileAtFirstRead).
    void takeTheNewerFileOnOpening();
    // Renamed from a list: opened as above (a page that shows the note gets reloadedFromFile), then the new
    // title is saved with the text it holds. A note whose text was never read takes a newer file at that
    // first read.
    void renameFromList(const QString& title);
    // Why a delete removed nothing: another program had changed the note's file, which the note now shows.
    static QString changedBeforeDeleteMessage();
    // Another program changed the note's file: the note takes its title and text (nothing is written) and
    // sends reloadedFromFile with `message`; a file that cannot be read makes the note read-only and sends
    // saveFailed (false).
    bool takeTheNewerFile(const QString& message);

Q_SIGNALS:
    // The note took its file's newer version in place of what was typed since; `message` says so to the
    // person.
    void reloadedFromFile(const QString& noteId, const QString& message);
    // The text was first read from a file another program changed since the list was read: the note took
    // that file whole (title, dates and text) before anything was typed on it.
    void tookNewerFileAtFirstRead(const QString& noteId);
    // Another program changed this note's file while it was edited here: that file is left as it is and is
    // what this note now holds; the version edited here is the new note `kept`, stored in `fileName`.
    void keptAsNewNote(const QString& noteId, const NoteData& kept, const QString& fileName);

protected:
    Result<QString> readStoredContent() const override;
    Result<QString> takeStoredContent() const override;

private:
    NoteStorage& m_storage;
    void whenSaved(const Result<void>& result);

    // The note shows the file read as `data`, of bytes of `digest`.
    void take(const NoteData& data, const QByteArray& digest);
    // Takes the note's file when the keeper rules that opening the note takes it; whether it did.
    bool takeTheNewerFileAsOpened();

    quint64 m_round = 0;
    mutable QString m_keptId;
    const quint64 m_incarnation;
};

using NotePtr = std::shared_ptr<Note>;
