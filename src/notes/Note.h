#pragma once

#include "notes/BaseNote.h"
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
         const QString& excerpt, QObject* parent = nullptr);

    NoteData data() const;
    // Hands a snapshot to the store's writer and returns at once; a failure is logged and sent as saveFailed.
    void save() override;

protected:
    Result<QString> readStoredContent() const override;

private:
    NoteStorage& m_storage;
};

using NotePtr = std::shared_ptr<Note>;
