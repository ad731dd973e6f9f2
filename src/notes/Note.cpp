#include "notes/Note.h"

#include "log/Log.h"
#include "notes/NoteStorage.h"

#include <atomic>

TALVO_LOGGING_CATEGORY(lcNote, "Note")

namespace {

quint64 nextIncarnation()
{
    static std::atomic<quint64> last{0};
    return ++last;
}

} // namespace

Note::Note(NoteStorage& storage, const QString& title, const QString& content, const QDateTime& createdAt,
           const QDateTime& updatedAt, QObject* parent)
    : BaseNote(title, content, createdAt, updatedAt, parent)
    , m_storage(storage)
    , m_incarnation(nextIncarnation())
{}

Note::Note(NoteStorage& storage, FromStorage, const NoteData& data, QObject* parent)
    : BaseNote(fromStorage, data.id, data.title, data.content, data.createdAt, data.updatedAt, parent)
    , m_storage(storage)
    , m_incarnation(nextIncarnation())
{}

Note::Note(NoteStorage& storage, FromStorage, const NoteData& data, const QString& fileName,
           const QString& excerpt, QObject* parent)
    : BaseNote(fromStorage, data.id, data.title, QString(), data.createdAt, data.updatedAt, parent)
    , m_storage(storage)
    , m_incarnation(nextIncarnation())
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

QString Note::changedBeforeDeleteMessage()
{
    return QStringLiteral("Another program changed this note's file. Talvo now shows that newer version; "
                          "delete it again to remove it.");
}

QString Note::keptTitle(const QString& title, const QDateTime& at)
{
    return QStringLiteral("%1 (edited in Talvo) %2")
        .arg(title, at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

QString Note::keptAsNewNoteMessage(const QString& theirsTitle, const QString& keptTitle)
{
    return tr("Another program changed the file of \"%1\" while it was edited here. Both versions are kept: "
              "\"%1\" holds the other program's, and what was typed here is the new note \"%2\", shown here.")
        .arg(theirsTitle, keptTitle);
}

void Note::versionKeptBeside(const NoteData& kept, const QString& fileName)
{
    // Later saves of this note write to its newer file, or beside it under an id of their own.
    if (kept.id == m_keptId) {
        m_keptId = BaseNoteStorage::newNoteId();
        const std::optional<QString> ownFile = lastSavedFilename();
        const Result<NoteStorage::LoadedNote> newer =
            ownFile ? m_storage.readNote(*ownFile)
                    : Result<NoteStorage::LoadedNote>(makeNoteStorageError(
                          NoteStorageError::readFailed, QStringLiteral("the note's file")));
        if (newer) {
            m_readDigest = newer->digest;
            setTitle(newer->data.title);
            setContent(newer->data.content);
            setUpdatedAt(newer->data.updatedAt);
        } else {
            // Neither written over nor read: the note shows what it held, and cannot be changed.
            setReadOnly(true, newer.error().message);
        }
        Log::console(lcNote(), QStringLiteral("Note %1 was changed by another program; it is left as it is "
                                              "and the version edited here is kept as note %2")
                                   .arg(id(), kept.id));
    }
    Q_EMIT keptAsNewNote(id(), kept, fileName);
}

void Note::takeStored(const NoteData& data)
{
    setTitle(data.title);
    setContent(data.content);
    setUpdatedAt(data.updatedAt);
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
        // What was typed is in a new note beside the changed file (see versionKeptBeside).
        if (result.error().domain == NoteStorage::errorDomain &&
            result.error().code == int(NoteStorageError::keptAsNewNote))
            return;
        Log::console(lcNote(), QStringLiteral("Error saving note: ") + result.error().message);
        Q_EMIT saveFailed(id(), result.error().message);
    });
}
