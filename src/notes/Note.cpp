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
    Result<QString> content = m_storage.readContent(*fileName);
    if (!content) {
        // The reason names the file, which may carry a name the person chose: only with verbose logging.
        Log::warning(lcNote(),
                     QStringLiteral("A note's text could not be read; it is kept as it is") +
                         (Log::verbose() ? QStringLiteral(": ") + content.error().message : QString()));
    }
    return content;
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
        Log::console(lcNote(), QStringLiteral("Error saving note: ") + result.error().message);
        Q_EMIT saveFailed(id(), result.error().message);
    });
}
