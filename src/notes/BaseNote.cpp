/*
 * Holds a note's title, text and times, and loads the text late for a note listed without it.
 * updateTitle and updateContent share one path: refuse a read-only note with saveFailed, set the
 * value, stamp the time through now(), then call save(). The order matters, because save() must
 * see the new value and the new time. save() and readStoredContent() are bare defaults here, so
 * storing and loading depend on overrides.
 */
#include "notes/BaseNote.h"

#include "notes/BaseNoteStorage.h"
#include "notes/NoteStorageError.h"
#include "scheduler/Scheduler.h"

BaseNote::BaseNote(const QString& title, const QString& content, const QDateTime& createdAt,
                   const QDateTime& updatedAt, QObject* parent)
    : BaseNote(fromStorage, BaseNoteStorage::newNoteId(), title, content, createdAt, updatedAt, parent)
{}

BaseNote::BaseNote(FromStorage, const QString& id, const QString& title, const QString& content,
                   const QDateTime& createdAt, const QDateTime& updatedAt, QObject* parent)
    : QObject(parent)
    , m_id(id)
    , m_title(title)
    , m_content(content)
    , m_createdAt(createdAt)
    , m_updatedAt(updatedAt)
{}

BaseNote::~BaseNote() = default;

QString BaseNote::content() const
{
    if (!m_contentLoaded) {
        // Set before the read, so the file is tried once: after a failure, later calls return the
        // empty text and the note stays read-only.
        m_contentLoaded = true;
        const Result<QString> stored = takeStoredContent();
        if (stored) {
            m_content = *stored;
        } else {
            // Whatever is in the file stays there: a note whose text cannot be read is never written.
            m_content.clear();
            m_isReadOnly = true;
            if (stored.error().code != int(NoteStorageError::notUtf8Text))
                m_unreadable = stored.error().message;
        }
    }
    return m_content;
}

QString BaseNote::contentForReading() const
{
    if (m_contentLoaded)
        return m_content;
    // A failed read gives an empty text here and leaves the note's state alone; only content()
    // turns it read-only.
    return readStoredContent().value_or(QString());
}

void BaseNote::setContentNotLoaded()
{
    m_content.clear();
    m_content.squeeze();
    m_contentLoaded = false;
}

Result<QString> BaseNote::readStoredContent() const
{
    return makeNoteStorageError(NoteStorageError::readFailed, QStringLiteral("the note's file"));
}

QString BaseNote::damagedFileMessage()
{
    return QStringLiteral(
        "The note's file is not valid UTF-8 text; it is kept as it is and cannot be changed");
}

QString BaseNote::readOnlyMessage() const
{
    if (m_unreadable.isEmpty())
        return damagedFileMessage();
    return QStringLiteral("%1; the note is kept as it is and cannot be changed").arg(m_unreadable);
}

void BaseNote::updateContent(const QString& content)
{
    if (m_isReadOnly) {
        Q_EMIT saveFailed(m_id, readOnlyMessage());
        return;
    }
    setContent(content);
    setUpdatedAt(now());
    save();
}

void BaseNote::updateTitle(const QString& title)
{
    if (title == m_title)
        return;
    // The text goes into the file with the new title: it is read first, and a note whose text cannot be
    // read keeps its title and its file.
    (void)content();
    // Checked after content(), because that very call may have just made the note read-only.
    if (m_isReadOnly) {
        Q_EMIT saveFailed(m_id, readOnlyMessage());
        return;
    }
    setTitle(title);
    setUpdatedAt(now());
    save();
}

void BaseNote::save() {}

QDateTime BaseNote::now() const
{
    return m_clock ? m_clock->now() : QDateTime::currentDateTimeUtc();
}

void BaseNote::setTitle(const QString& title)
{
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT titleChanged();
}

void BaseNote::setContent(const QString& content)
{
    // While the text is not loaded, m_content is empty without meaning so; comparing then would
    // take a new empty text for no change.
    if (m_contentLoaded && content == m_content)
        return;
    m_contentLoaded = true;
    m_content = content;
    Q_EMIT contentChanged();
}

void BaseNote::setUpdatedAt(const QDateTime& updatedAt)
{
    m_updatedAt = updatedAt;
    Q_EMIT updatedAtChanged();
}
