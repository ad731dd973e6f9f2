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
