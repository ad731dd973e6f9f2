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
    // When another program changed the note's file since it was read, nothing is written: the note takes
    // the newer file's title and text and sends reloadedFromFile.
    void save() override;

    // Of the bytes of the file the note's text was read from; empty for a note read from no file.
    QByteArray readDigest() const { return m_readDigest; }
    void setReadDigest(const QByteArray& digest) { m_readDigest = digest; }
    static QString reloadedMessage();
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

protected:
    Result<QString> readStoredContent() const override;

private:
    NoteStorage& m_storage;
    // Set where the text is read, which may be when content() first asks for it.
    mutable QByteArray m_readDigest;
};

using NotePtr = std::shared_ptr<Note>;
