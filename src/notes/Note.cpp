#include "notes/Note.h"

#include "log/Log.h"
#include "notes/NoteStorage.h"

#include <QRegularExpression>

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

Note::Note(NoteStorage& storage, FromStorage, const NoteData& data, const QString& fileName, QObject* parent)
    : BaseNote(fromStorage, data.id, data.title, QString(), data.createdAt, data.updatedAt, parent)
    , m_storage(storage)
    , m_incarnation(nextIncarnation())
{
    setLastSavedFilename(fileName);
    setContentNotLoaded();
}

namespace {

Result<NoteStorage::LoadedNote> readOwnFile(const NoteStorage& storage,
                                            const std::optional<QString>& fileName)
{
    if (!fileName)
        return makeNoteStorageError(NoteStorageError::readFailed, QStringLiteral("the note's file"));
    Result<NoteStorage::LoadedNote> stored = storage.readNote(*fileName);
    if (!stored) {
        // The reason names the file, which may carry a name the person chose: only with verbose logging.
        Log::warning(lcNote(),
                     QStringLiteral("A note's text could not be read; it is kept as it is") +
                         (Log::verbose() ? QStringLiteral(": ") + stored.error().message : QString()));
    }
    return stored;
}

} // namespace

Result<QString> Note::readStoredContent() const
{
    const Result<NoteStorage::LoadedNote> stored = readOwnFile(m_storage, lastSavedFilename());
    if (!stored)
        return std::unexpected(stored.error());
    return stored->data.content;
}

Result<QString> Note::takeStoredContent() const
{
    const Result<NoteStorage::LoadedNote> stored = readOwnFile(m_storage, lastSavedFilename());
    if (!stored)
        return std::unexpected(stored.error());
    // What is typed now is typed on this text: a save compares the file with the bytes it came from. When
    // another program changed the file after the list was read, the note takes it whole, so that its title
    // and dates are the file's too and nothing of the listing's older version is written over it.
    const bool newerThanListed =
        m_storage.files().decide(id(), ItemFileKeeper::Road::open, stored->digest,
                                 ItemFileKeeper::lookTicket(m_round)) == ItemFileKeeper::Step::takeTheirs;
    m_storage.files().read(id(), stored->digest);
    if (newerThanListed) {
        auto* self = const_cast<Note*>(this);
        self->setTitle(stored->data.title);
        self->setCreatedAt(stored->data.createdAt);
        self->setUpdatedAt(stored->data.updatedAt);
        Log::console(lcNote(), QStringLiteral("Note %1 was changed by another program before it was opened; "
                                              "its newer file is shown")
                                   .arg(id()));
        Q_EMIT self->tookNewerFileAtFirstRead(id());
    }
    return stored->data.content;
}

QString Note::keptId() const
{
    if (m_keptId.isEmpty())
        m_keptId = BaseNoteStorage::newNoteId();
    return m_keptId;
}

QString Note::changedBeforeDeleteMessage()
{
    return QStringLiteral("Another program changed this note's file. Talvo now shows that newer version; "
                          "delete it again to remove it.");
}

QString Note::keptTitle(const QString& title, const QDateTime& at)
{
    // A version kept from a version kept before gets the newer time in place of the older: the names never
    // stack "(edited in Talvo) <time>" twice.
    static const QRegularExpression keptBefore(
        QStringLiteral(" \\(edited in Talvo\\) \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}$"));
    QString base = title;
    base.remove(keptBefore);
    return QStringLiteral("%1 (edited in Talvo) %2")
        .arg(base, at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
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
    if (kept.id == keptId()) {
        m_keptId = BaseNoteStorage::newNoteId();
        ++m_round;
        const std::optional<QString> ownFile = lastSavedFilename();
        const Result<NoteStorage::LoadedNote> newer =
            ownFile ? m_storage.readNote(*ownFile)
                    : Result<NoteStorage::LoadedNote>(makeNoteStorageError(
                          NoteStorageError::readFailed, QStringLiteral("the note's file")));
        if (newer) {
            take(newer->data, newer->digest);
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
    take(newer->data, newer->digest);
    Log::console(lcNote(), QStringLiteral("Note %1 was changed by another program; its newer file is shown "
                                          "and left as it is")
                               .arg(id()));
    Q_EMIT reloadedFromFile(id(), message);
    return true;
}

void Note::take(const NoteData& data, const QByteArray& digest)
{
    m_storage.files().read(id(), digest);
    setTitle(data.title);
    setContent(data.content);
    setUpdatedAt(data.updatedAt);
}

void Note::takeTheirs()
{
    const std::optional<QString> fileName = lastSavedFilename();
    const Result<NoteStorage::LoadedNote> newer =
        fileName ? m_storage.readNote(*fileName)
                 : Result<NoteStorage::LoadedNote>(
                       makeNoteStorageError(NoteStorageError::readFailed, QStringLiteral("the note's file")));
    // Unread, the file stays unknown: the next save keeps both rather than write over it.
    if (!newer)
        return;
    take(newer->data, newer->digest);
    Log::console(lcNote(), QStringLiteral("Note %1 was changed by another program after its last save; that "
                                          "file is shown")
                               .arg(id()));
    Q_EMIT reloadedFromFile(id(), QString());
}

void Note::takeTheNewerFileOnOpening()
{
    if (takeTheNewerFileAsOpened())
        Q_EMIT tookNewerFileAtFirstRead(id());
}

void Note::renameFromList(const QString& title)
{
    // A rename is no typing: the note is opened as it is now first, and a page that shows it shows that file.
    if (takeTheNewerFileAsOpened())
        Q_EMIT reloadedFromFile(id(), QString());
    updateTitle(title);
}

bool Note::takeTheNewerFileAsOpened()
{
    const std::optional<NoteStorage::LoadedNote> newer = m_storage.newerFileOnOpening(*this);
    if (!newer)
        return false;
    take(newer->data, newer->digest);
    setCreatedAt(newer->data.createdAt);
    Log::console(lcNote(),
                 QStringLiteral("Note %1 was changed by another program since it was last open; its "
                                "newer file is shown")
                     .arg(id()));
    return true;
}

QByteArray Note::readDigest() const
{
    return m_storage.files().shown(id());
}

void Note::setReadDigest(const QByteArray& digest)
{
    m_storage.files().read(id(), digest);
}

NoteData Note::data() const
{
    return NoteData{id(), title(), content(), createdAt(), updatedAt()};
}

void Note::save()
{
    m_storage.saveNote(*this, [this](const Result<void>& result) { whenSaved(result); });
}

void Note::lookAgain()
{
    m_storage.lookAgain(*this, [this](const Result<void>& result) { whenSaved(result); });
}

void Note::whenSaved(const Result<void>& result)
{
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
}
