#include "notes/BaseNote.h"

#include "notes/BaseNoteStorage.h"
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

void BaseNote::updateContent(const QString& content)
{
    setContent(content);
    setUpdatedAt(now());
    save();
}

void BaseNote::updateTitle(const QString& title)
{
    if (title == m_title)
        return;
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
    if (content == m_content)
        return;
    m_content = content;
    Q_EMIT contentChanged();
}

void BaseNote::setUpdatedAt(const QDateTime& updatedAt)
{
    m_updatedAt = updatedAt;
    Q_EMIT updatedAtChanged();
}
