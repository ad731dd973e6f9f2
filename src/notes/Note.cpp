#include "notes/Note.h"

#include "log/Log.h"
#include "notes/NoteStorage.h"

TALVO_LOGGING_CATEGORY(lcNote, "Note")

Note::Note(NoteStorage& storage, const QString& title, const QString& content, const QDateTime& createdAt,
           const QDateTime& updatedAt, QObject* parent)
    : BaseNote(title, content, createdAt, updatedAt, parent)
    , m_storage(storage)
{}

Note::Note(NoteStorage& storage, FromStorage, const NoteData& data, QObject* parent)
    : BaseNote(fromStorage, data.id, data.title, data.content, data.createdAt, data.updatedAt, parent)
    , m_storage(storage)
{}

Note::Note(NoteStorage& storage, FromStorage, const NoteData& data, const QString& fileName,
           const QString& excerpt, QObject* parent)
    : BaseNote(fromStorage, data.id, data.title, QString(), data.createdAt, data.updatedAt, parent)
    , m_storage(storage)
{
    setLastSavedFilename(fileName);
    setContentNotLoaded(excerpt);
}

Result<QString> Note::readStoredContent() const
{
    const std::optional<QString> fileName = lastSavedFilename();
    if (!fileName)
        return makeNoteStorageError(NoteStorageError::readFailed, QStringLiteral("the note's file"));
    const Result<NoteStorage::LoadedNote> stored = m_storage.readNote(*fileName);
    if (!stored) {
        // The reason names the file, which may carry a name the person chose: only with verbose logging.
        Log::warning(lcNote(),
                     QStringLiteral("A note's text could not be read; it is kept as it is") +
                         (Log::verbose() ? QStringLiteral(": ") + stored.error().message : QString()));
        return std::unexpected(stored.error());
    }
    // What a save will find in the file, unless another program writes it meanwhile. A note listed from
    // its file keeps the listing's digest: its title and dates came from the file as listed, so a file
    // changed since is found by the save's check and taken whole, never written over with them.
    if (m_readDigest.isEmpty())
        m_readDigest = stored->digest;
    return stored->data.content;
}

QString Note::reloadedMessage()
{
    return QStringLiteral("Another program changed this note's file. Talvo now shows that newer version; "
                          "what was typed here since was not written over it.");
}

QString Note::changedBeforeDeleteMessage()
{
    return QStringLiteral("Another program changed this note's file. Talvo now shows that newer version; "
                          "delete it again to remove it.");
}

bool Note::takeTheNewerFile(const QString& message)
{
    const std::optional<QString> fileName = lastSavedFilename();
    const Result<NoteStorage::LoadedNote> newer =
        fileName ? m_storage.readNote(*fileName)
                 : Result<NoteStorage::LoadedNote>(
                       makeNoteStorageError(NoteStorageError::readFailed, QStringLiteral("the note's file")));
    if (!newer) {
        // Neither written over nor read: the note stays as it is, and its file too.
        setReadOnly(true, newer.error().message);
        Q_EMIT saveFailed(id(), newer.error().message);
        return false;
    }
    m_readDigest = newer->digest;
    setTitle(newer->data.title);
    setContent(newer->data.content);
    setUpdatedAt(newer->data.updatedAt);
    Log::console(lcNote(), QStringLiteral("Note %1 was changed by another program; its newer file is shown "
                                          "and left as it is")
                               .arg(id()));
    Q_EMIT reloadedFromFile(id(), message);
    return true;
}

NoteData Note::data() const
{
    return NoteData{id(), title(), content(), createdAt(), updatedAt()};
}

void Note::save()
{
    m_storage.saveNote(*this, [this](const Result<void>& result) {
        if (result) {
            Q_EMIT saved(id());
            return;
        }
        if (result.error().domain == NoteStorage::errorDomain &&
            result.error().code == int(NoteStorageError::changedOnDisk)) {
            takeTheNewerFile(reloadedMessage());
            return;
        }
        Log::console(lcNote(), QStringLiteral("Error saving note: ") + result.error().message);
        Q_EMIT saveFailed(id(), result.error().message);
    });
}
