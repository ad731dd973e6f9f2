#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include "Error.h"

#include <memory>
#include <optional>

class Scheduler;

// A titled Markdown text, shared by plain notes and meeting notes. Identity is the id alone. Title, content
// and the change time are published; every change through updateTitle/updateContent stamps the change time
// and saves the note through the subclass's store. Lives on the main thread.
class BaseNote : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString content READ content NOTIFY contentChanged)
    Q_PROPERTY(QDateTime updatedAt READ updatedAt NOTIFY updatedAtChanged)

public:
    // A new note with a fresh id.
    BaseNote(const QString& title, const QString& content, const QDateTime& createdAt,
             const QDateTime& updatedAt, QObject* parent = nullptr);
    // A note rebuilt from its file.
    static constexpr struct FromStorage
    {
    } fromStorage{};
    BaseNote(FromStorage, const QString& id, const QString& title, const QString& content,
             const QDateTime& createdAt, const QDateTime& updatedAt, QObject* parent = nullptr);
    ~BaseNote() override;

    QString id() const { return m_id; }
    QString title() const { return m_title; }
    // The text; a note listed without it reads it from its file at the first call and keeps it from then on.
    QString content() const;
    // Whether the text is held, or left in the note's file (a note listed from its file and not yet opened).
    bool isContentLoaded() const { return m_contentLoaded; }
    // The text for a look through every note (a search): read from the file and not kept when not held.
    QString contentForReading() const;
    QDateTime createdAt() const { return m_createdAt; }
    QDateTime updatedAt() const { return m_updatedAt; }
    std::optional<QString> lastSavedFilename() const { return m_lastSavedFilename; }
    void setLastSavedFilename(const std::optional<QString>& name) { m_lastSavedFilename = name; }

    // The file this note was read from could not be read whole (not UTF-8 text), or not at all when its text
    // was needed: the note is shown as far as it could be read, never changed and never saved, so the file
    // keeps every byte it has.
    bool isReadOnly() const { return m_isReadOnly; }
    // `unreadable` holds why the file could not be read at all; empty for a file that is not UTF-8 text.
    void setReadOnly(bool readOnly, const QString& unreadable = {})
    {
        m_isReadOnly = readOnly;
        m_unreadable = readOnly ? unreadable : QString();
    }
    // Why the file could not be read at all (it vanished, became a link, lost its permissions), in the
    // store's words; empty when the note is not read-only or its file is only not UTF-8 text.
    QString unreadableReason() const { return m_unreadable; }

    // Stamps the change time and saves, even when the text is unchanged. A read-only note stays as it is and
    // sends saveFailed.
    void updateContent(const QString& content);
    // Does nothing when the title is unchanged; otherwise stamps the change time and saves. A read-only note
    // stays as it is and sends saveFailed.
    void updateTitle(const QString& title);
    // Why a read-only note cannot be changed, in words for the user.
    QString readOnlyMessage() const;
    static QString damagedFileMessage();
    // Writes the note to its store; nothing here.
    virtual void save();

    // The clock that stamps changes; the system clock when none is set.
    void setClock(const Scheduler* clock) { m_clock = clock; }

    bool operator==(const BaseNote& other) const { return m_id == other.m_id; }

Q_SIGNALS:
    void titleChanged();
    void contentChanged();
    void updatedAtChanged();
    // A save of this note failed; the message says why, in words for the user.
    void saveFailed(const QString& noteId, const QString& message);
    // A save of this note reached the disk.
    void saved(const QString& noteId);

protected:
    // The note is listed without its text: nothing of it is held until content() reads it.
    void setContentNotLoaded();
    // Reads the text from the note's file. Only for notes listed without it. A failure's code is
    // NoteStorageError::notUtf8Text for a file that is no longer UTF-8 text; its message says why.
    virtual Result<QString> readStoredContent() const;
    // The same, when content() first reads the text to hold it: a note may take more of its file then.
    virtual Result<QString> takeStoredContent() const { return readStoredContent(); }
    QDateTime now() const;
    void setTitle(const QString& title);
    void setContent(const QString& content);
    void setUpdatedAt(const QDateTime& updatedAt);
    void setCreatedAt(const QDateTime& createdAt) { m_createdAt = createdAt; }

private:
    QString m_id;
    QString m_title;
    // Filled on first use when the note was listed without its text.
    mutable QString m_content;
    mutable bool m_contentLoaded = true;
    QDateTime m_createdAt;
    QDateTime m_updatedAt;
    std::optional<QString> m_lastSavedFilename;
    mutable bool m_isReadOnly = false;
    mutable QString m_unreadable;
    const Scheduler* m_clock = nullptr;
};

inline size_t qHash(const BaseNote& note, size_t seed = 0)
{
    return qHash(note.id(), seed);
}
