#include "notes/NoteManager.h"

#include "chat/FolderManager.h"
#include "log/Log.h"
#include "notes/NoteStorage.h"
#include "process/HeapTrim.h"
#include "scheduler/Scheduler.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

TALVO_LOGGING_CATEGORY(lcNoteManager, "NoteManager")

NoteManager::NoteManager(NoteStorage& storage, Scheduler& scheduler, FolderManager* folderManager,
                         QObject* parent)
    : QObject(parent)
    , m_storage(storage)
    , m_scheduler(scheduler)
    , m_folderManager(folderManager)
    , m_textIndex(storage)
{}

NoteManager::~NoteManager()
{
    // At quit every note read in this run is looked at once more: a sync tool's late echo of an earlier save
    // is written over again; another program's change since the last save is left as it is.
    for (const NotePtr& note : std::as_const(m_notes))
        note->lookAgain();
    // The load reads through the store; it ends before the manager (and the store after it) go.
    for (QFuture<void>& load : m_loads)
        load.waitForFinished();
}

void NoteManager::setSelectedNote(const NotePtr& note)
{
    if (note == m_selectedNote)
        return;
    // A note opened again shows its file as it is now when another program changed it meanwhile.
    if (note)
        note->takeTheNewerFileOnOpening();
    m_selectedNote = note;
    Q_EMIT selectedNoteChanged();
}

void NoteManager::openNote(const NotePtr& note)
{
    setSelectedNote(note);
    if (note)
        Q_EMIT noteOpened(note);
}

NotePtr NoteManager::noteWithId(const QString& id) const
{
    for (const NotePtr& note : m_notes)
        if (note->id() == id)
            return note;
    return nullptr;
}

void NoteManager::setLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

NotePtr NoteManager::makeNote(const NoteStorage::LoadedNote& loaded)
{
    auto note = loaded.textLeftInFile
                    ? std::make_shared<Note>(m_storage, Note::fromStorage, loaded.data, loaded.fileName)
                    : std::make_shared<Note>(m_storage, Note::fromStorage, loaded.data);
    note->setLastSavedFilename(loaded.fileName);
    note->setReadDigest(loaded.digest);
    note->setReadOnly(loaded.damaged);
    adopt(note);
    return note;
}

void NoteManager::adopt(const NotePtr& note)
{
    note->setClock(&m_scheduler);
    connect(note.get(), &Note::saveFailed, this, &NoteManager::saveFailed);
    // The note took a newer file's title and text: the lists show them.
    connect(note.get(), &Note::reloadedFromFile, this, &NoteManager::notesChanged);
    // Its text was first read from a newer file than the list read (while a view asked for it): the lists
    // show that file's title and date once that view is done.
    connect(note.get(), &Note::tookNewerFileAtFirstRead, this, &NoteManager::notesChanged,
            Qt::QueuedConnection);
    std::weak_ptr<Note> weak = note;
    connect(note.get(), &Note::keptAsNewNote, this,
            [this, weak](const QString&, const NoteData& kept, const QString& fileName) {
                if (const NotePtr original = weak.lock())
                    listKeptVersion(original, kept, fileName);
            });
}

void NoteManager::listKeptVersion(const NotePtr& original, const NoteData& kept, const QString& fileName)
{
    NotePtr copy = noteWithId(kept.id);
    if (copy) {
        // A later save of the same typing was turned away too and went to the same file: the listed note
        // takes its text unless it was changed here since.
        if (copy->updatedAt() < kept.updatedAt)
            copy->takeStored(kept);
    } else {
        copy = std::make_shared<Note>(m_storage, Note::fromStorage, kept);
        copy->setLastSavedFilename(fileName);
        adopt(copy);
        m_notes.prepend(copy);
    }
    Q_EMIT notesChanged();
    Q_EMIT keptAsNewNote(original, copy, Note::keptAsNewNoteMessage(original->title(), copy->title()));
}

void NoteManager::loadNotes()
{
    setLoading(true);
    const int generation = ++m_loadGeneration;
    const QDateTime now = m_scheduler.now();
    QPointer<NoteManager> self(this);
    NoteStorage* storage = &m_storage;
    m_loads.removeIf([](const QFuture<void>& load) { return load.isFinished(); });
    m_loads << QtConcurrent::run([self, storage, now, generation] {
        auto result = std::make_shared<Result<NoteStorage::LoadResult>>(
            storage->loadAllNotes(now, NoteStorage::Contents::leftInFiles));
        // Reading thousands of files leaves their texts and the folder's listing freed but resident in this
        // thread's heap, between what the notes keep: handed back, a long list costs what its notes hold.
        HeapTrim::trim();
        // Whether the manager still lives is asked on the main thread only.
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [self, result, generation] {
                if (!self || generation != self->m_loadGeneration)
                    return;
                self->setLoading(false);
                if (!*result) {
                    Log::console(lcNoteManager(), QStringLiteral("Error loading notes from local storage: ") +
                                                      result->error().message);
                    self->m_notes.clear();
                    Q_EMIT self->notesChanged();
                    return;
                }
                QList<NotePtr> notes;
                notes.reserve((*result)->notes.size());
                for (const NoteStorage::LoadedNote& loaded : std::as_const((*result)->notes)) {
                    // A note already open keeps its object, so the page showing it keeps working.
                    NotePtr existing = self->noteWithId(loaded.data.id);
                    notes.append(existing ? existing : self->makeNote(loaded));
                }
                self->m_notes = notes;
                Q_EMIT self->notesChanged();
                Log::console(lcNoteManager(),
                             QStringLiteral("Loaded %1 notes from local storage").arg(notes.size()));
                const NoteStorage::LoadResult& loaded = **result;
                for (const QString& problem : loaded.damaged)
                    Log::warning(lcNoteManager(),
                                 QStringLiteral("A note file is not UTF-8 text; it is listed as far as it "
                                                "could be read and kept as it is: ") +
                                     problem);
                for (const QString& problem : loaded.unreadable)
                    Log::warning(
                        lcNoteManager(),
                        QStringLiteral("A note file could not be read; it is not listed and kept as it "
                                       "is: ") +
                            problem);
                if (!loaded.damaged.isEmpty() || !loaded.unreadable.isEmpty())
                    Q_EMIT self->loadProblems(loaded.damaged, loaded.unreadable);
            },
            Qt::QueuedConnection);
    });
}

void NoteManager::createNote(const QString& title, const QString& content, std::function<void(NotePtr)> done)
{
    const QDateTime now = m_scheduler.now();
    auto note = std::make_shared<Note>(m_storage, title, content, now, now);
    adopt(note);
    QPointer<NoteManager> self(this);
    m_storage.saveNote(*note, [this, self, note, done](const Result<void>& result) {
        if (!self)
            return;
        if (!result) {
            Log::console(lcNoteManager(), QStringLiteral("Error saving new note: ") + result.error().message);
            Q_EMIT createFailed(result.error().message);
            if (done)
                done(nullptr);
            return;
        }
        m_notes.prepend(note);
        Q_EMIT notesChanged();
        if (done)
            done(note);
    });
}

void NoteManager::deleteNote(NotePtr note)
{
    if (!note)
        return;
    const QString id = note->id();
    if (m_selectedNote && m_selectedNote->id() == id)
        setSelectedNote(nullptr);
    const int position = m_notes.indexOf(note);
    m_notes.removeIf([&](const NotePtr& other) { return other->id() == id; });
    Q_EMIT notesChanged();
    m_storage.deleteNote(*note, this, [this, note, id, position](const Result<void>& result) {
        if (!result) {
            Log::console(lcNoteManager(),
                         QStringLiteral("Error deleting note from local storage: ") + result.error().message);
            if (!noteWithId(id)) {
                m_notes.insert(std::clamp(position, 0, int(m_notes.size())), note);
                Q_EMIT notesChanged();
            }
            if (result.error().domain == NoteStorage::errorDomain &&
                result.error().code == int(NoteStorageError::changedOnDisk) &&
                note->takeTheNewerFile(Note::changedBeforeDeleteMessage())) {
                Q_EMIT deleteFailed(id, Note::changedBeforeDeleteMessage());
                return;
            }
            Q_EMIT deleteFailed(id, result.error().message);
            return;
        }
        Log::console(lcNoteManager(), QStringLiteral("Deleted note %1 from local storage").arg(id));
        deleteChatsOf(id);
    });
}

void NoteManager::deleteChatsOf(const QString& noteId)
{
    if (!m_folderManager)
        return;
    // The chats linked to the note or named for it, found through the chats index: no chat file is read
    // and no other chat is made.
    const QList<ChatPtr> chats = m_folderManager->chatsForNote(noteId);
    for (const ChatPtr& chat : chats) {
        m_folderManager->deleteChat(chat);
        Log::console(lcNoteManager(),
                     QStringLiteral("Deleted associated chat %1 for note %2").arg(chat->id(), noteId));
    }
}
