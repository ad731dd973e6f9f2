#pragma once

#include "notes/Note.h"
#include "notes/NoteStorage.h"
#include "notes/NoteTextIndex.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class FolderManager;
class NoteStorage;
class Scheduler;

// The plain notes that the views share: every stored note (newest change first after a load, new notes in
// front), the selected note and the loading flag. Loads, creates and deletes notes through the note store;
// deleting a note also deletes the chats bound to it. Main thread only; file work runs on the store's
// threads and comes back by queued calls.
class NoteManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)

public:
    NoteManager(NoteStorage& storage, Scheduler& scheduler, FolderManager* folderManager,
                QObject* parent = nullptr);
    ~NoteManager() override;

    // Every stored note known, not one page of them.
    const QList<NotePtr>& notes() const { return m_notes; }
    NotePtr selectedNote() const { return m_selectedNote; }
    // Set by the views that offer notes.
    void setSelectedNote(const NotePtr& note);
    // A person chose the note to read or write it (a click in the notes list): it is selected, and the
    // page that shows it takes the keyboard.
    void openNote(const NotePtr& note);
    bool isLoading() const { return m_isLoading; }
    NotePtr noteWithId(const QString& id) const;

    // Replaces `notes` with every stored note, read off the main thread.
    void loadNotes();
    // Creates the note and stores its file; on success it goes in front of `notes` and `done` receives it.
    // On failure `done` receives nothing and createFailed says why. Never selects.
    void createNote(const QString& title, const QString& content, std::function<void(NotePtr)> done = {});
    // Removes the note from `notes` at once, then its file, then its chats. A failed removal puts the note
    // back at its place and sends deleteFailed; when another program had changed the note's file, the note
    // shows that newer file and the message says so.
    // Takes its own reference: a caller may pass a row of a list that the removal itself rebuilds.
    void deleteNote(NotePtr note);

    NoteStorage& storage() { return m_storage; }
    // The notes' texts as searches look through them, off the main thread.
    NoteTextIndex& textIndex() { return m_textIndex; }
    // Tells the views that a note changed (its title, content or date), so lists redraw and re-sort.
    void announceChange() { Q_EMIT notesChanged(); }

Q_SIGNALS:
    void notesChanged();
    void selectedNoteChanged();
    void noteOpened(const NotePtr& note);
    void isLoadingChanged();
    void createFailed(const QString& message);
    void deleteFailed(const QString& noteId, const QString& message);
    // A save of a listed note failed.
    void saveFailed(const QString& noteId, const QString& message);
    // Another program changed `original`'s file while it was edited here: `original` now holds that file,
    // and the version edited here is the listed note `kept`. `message` names both.
    void keptAsNewNote(const NotePtr& original, const NotePtr& kept, const QString& message);
    // Files of the last load that are not UTF-8 text (listed as far as they could be read) and files that
    // could not be read at all (not listed); both kept as they are. Each entry names the file and the reason.
    void loadProblems(const QStringList& damaged, const QStringList& unreadable);

private:
    NotePtr makeNote(const NoteStorage::LoadedNote& loaded);
    void adopt(const NotePtr& note);
    void listKeptVersion(const NotePtr& original, const NoteData& kept, const QString& fileName);
    void deleteChatsOf(const QString& noteId);
    void setLoading(bool loading);

    NoteStorage& m_storage;
    Scheduler& m_scheduler;
    QPointer<FolderManager> m_folderManager;
    QList<NotePtr> m_notes;
    NotePtr m_selectedNote;
    bool m_isLoading = false;
    int m_loadGeneration = 0;
    QList<QFuture<void>> m_loads;
    NoteTextIndex m_textIndex;
};
