#pragma once

#include "notes/BaseNoteStorage.h"
#include "notes/Note.h"
#include "notes/NoteData.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

// The store of plain notes: one Markdown file per note, "<id>.md" in "Talvo/LocalNotes" under the data
// folder, with a front-matter block (id, title, createdAt, updatedAt), the title as a heading and the
// content. Saves and removals run in order on the store's writer; loads may run on any thread.
class NoteStorage : public BaseNoteStorage
{
public:
    struct LoadedNote
    {
        NoteData data;
        QString fileName;
        // The file could not be read whole: the note is read-only and the file stays untouched.
        bool damaged = false;
        // Listed without its text (data.content is empty): the text is read from the file when wanted.
        bool textLeftInFile = false;
        // Of the file's bytes as read; a save checks the file still holds them.
        QByteArray digest;
    };
    struct LoadResult
    {
        QList<LoadedNote> notes; // newest change first; equal times keep the listing order
        QStringList damaged;    // files listed as far as they could be read (not UTF-8 text), with the reason
        QStringList unreadable; // files that could not be read at all and are not listed, with the reason
    };
    using Done = std::function<void(const Result<void>&)>;

    NoteStorage();

    enum class Contents
    {
        whole,
        // A list of thousands of notes holds none of their texts (nothing the list shows needs them): a
        // note's text is read when it is opened.
        leftInFiles
    };
    // Every note file of the folder; `now` stands in for dates that cannot be read. A file that holds no id
    // of its own (none, or one that is another file's) is listed under an id made from its name, the same
    // at every load while the folder's names stay; reading writes nothing, the id goes into the file with
    // the note's first save.
    Result<LoadResult> loadAllNotes(const QDateTime& now, Contents contents = Contents::whole);
    // The text of the note stored in the folder's file of that name, as a load reads it.
    Result<QString> readContent(const QString& fileName) const;
    // The whole note in the folder's file of that name, as a load reads it (its id as the file holds it).
    Result<LoadedNote> readNote(const QString& fileName) const;
    static LoadedNote loadNote(const ReadFile& file, const QDateTime& now);

    // A new note's file, in the store's own form.
    static QByteArray fileText(const NoteData& data);
    // The file `current` (its bytes now) holding the note `data`: only what the store owns changes (the
    // note's text, the title heading it wrote, its own front-matter keys id, title, createdAt and
    // updatedAt, each where it stands); other keys and their order, the line ends and a byte-order mark
    // stay. A file without the id gets an "id:" line, without front matter a block holding it; a date or
    // title key is added only where the store owns one already (a changed title is written). No file:
    // fileText.
    static QByteArray rewrittenFile(const QByteArray* current, const NoteData& data);
    // The note id a file's text holds in its front matter; empty when it holds none that is valid.
    static QString heldId(const QString& text);
    // The content inside a file body: the body without the title heading the store writes before it.
    static QString stripTitleHeading(const QString& body, const QString& title);

    // Main thread. Snapshots the note (reading its text when it is not held) and queues the write; once the
    // write succeeded the note's file name becomes "<id>.md". The file is made from the note's file as it
    // is just before the replace, and only while it holds the bytes the note read (or this store wrote
    // for it): a file another program changed meanwhile is left as it is, the note's version is written
    // beside it as a new note (the note's keptId, titled with Note::keptTitle) and handed to
    // Note::keptAsNewNote, and the save fails with NoteStorageError::keptAsNewNote (changedOnDisk when even
    // that file could not be written). `done` runs on the main thread while the note lives. A read-only
    // note, or one whose text cannot be read, is refused at once.
    void saveNote(Note& note, Done done);
    // Main thread. A look at the note's file once the person left it, or at quit, as the store's keeper of
    // item files rules it: over an earlier version of the note's own (a sync tool's late echo) the note is
    // written again; another program's change since the last save is taken whole (Note::takeTheirs), with
    // no copy; otherwise, and for a note whose text was never read, nothing is written.
    void lookAgain(Note& note, Done done);
    // Main thread. A note opened again whose file another program changed since it was last read or
    // written here (and which holds none of its versions), while nothing typed waits to be saved: that file
    // as read now, for the note to take whole before anything is typed on it.
    std::optional<LoadedNote> newerFileOnOpening(const Note& note) const;
    // Main thread. Queues the removal of the note's file after any save of it already queued; saves of the
    // note asked for meanwhile are held back, and the newest is written when the removal fails. The file is
    // removed only while it holds the bytes the note read (or this store last wrote for it): a file another
    // program changed meanwhile is left as it is and the removal fails with NoteStorageError::changedOnDisk.
    // `done` runs on the main thread while `context` lives.
    void deleteNote(const Note& note, QObject* context, Done done);

private:
    void queueSave(Note& note, Done done, bool onlyWhenChanged);
    static QString idOfFile(const QString& held, const QString& fileName,
                            const std::function<bool(const QString&)>& isFree);
};
