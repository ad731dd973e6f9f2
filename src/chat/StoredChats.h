#pragma once

#include "chat/Chat.h"
#include "chat/ChatIndex.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// The stored chats that the folder manager pages into the list, newest first. Each is kept as the summary it
// was listed with and made into a Chat the first time something asks for it, so that listing thousands of
// chats costs what the page on screen costs; once made, that object is the chat of its id. Main thread.
class StoredChats
{
public:
    // What bringing the list in step with the files changed.
    struct Changes
    {
        int added = 0;
        int changed = 0;
        // Ids of the chats that left the list.
        QStringList gone;
        // The chats of the list or their order changed: by chats added, gone or given another creation
        // time.
        bool reordered = false;
    };

    qsizetype size() const { return m_summaries.size(); }
    bool isEmpty() const { return m_summaries.isEmpty(); }
    void clear();

    // Adds the chats of these summaries, whose files lie in folder; a chat stored without a creation time
    // counts as made at now. Summaries that come newest first into an empty list keep their order.
    void add(QList<ChatSummary> summaries, const QDateTime& now, const QString& folder);
    // The chats from offset on, at most count of them; an offset past the end gives none.
    QList<ChatPtr> page(qsizetype offset, qsizetype count);
    // Every chat, each made now if it was not yet.
    QList<ChatPtr> all();
    // The chat of that id, made if need be; none when no stored chat has it.
    ChatPtr find(const QString& id);
    bool contains(const QString& id) const { return m_positions.contains(id); }
    QSet<QString> ids() const;
    // Each listed id with its place; shared, not copied, so a worker can test ids against it.
    QHash<QString, qsizetype> positions() const { return m_positions; }
    // The stored chats that may belong to the note, in list order, made now: those whose summary links the
    // note, and those whose name carries its id the way chats made for a note are named. Only these are
    // made; the caller tests them as it tests any chat.
    QList<ChatPtr> forNote(const QString& noteId);
    // The keys under which a summary is found by forNote.
    static QStringList noteKeys(const ChatSummary& summary);
    // The chats made so far, without making the others.
    QList<ChatPtr> madeChats() const;

    // Brings the list in step with what the files hold now (one summary per chat id).
    // A chat never made simply takes its file's summary, or leaves with its file. A chat made already is
    // changed only while it still holds what it was listed with: one changed in memory since is newer than
    // its file, and is what gets saved. It leaves with its file unless inUse says it is open somewhere.
    // Chats in elsewhere (held by the folder of all chats, not stored here) are not added.
    Changes update(const QList<ChatSummary>& inFiles, const QSet<QString>& elsewhere,
                   const std::function<bool(const Chat&)>& inUse);

private:
    const ChatPtr& made(qsizetype i) const;
    QDateTime createdAt(qsizetype i) const { return m_summaries.at(i).createdAt.value_or(m_now); }
    void sortNewestFirst();
    // Brings the look-ups by id and by note in step with the list, after it changed.
    void reindex();

    // What each chat's file held when it was last listed, and the chat once made; side by side, so that a
    // listing of thousands is taken over whole.
    QList<ChatSummary> m_summaries;
    mutable QList<ChatPtr> m_chats;
    // When the chats were listed: the creation time of a chat stored without one.
    QDateTime m_now;
    QString m_folder;
    QHash<QString, qsizetype> m_positions;
    // Note key (see noteKeys) to the ids of the chats listed under it.
    QMultiHash<QString, QString> m_byNoteKey;
};
