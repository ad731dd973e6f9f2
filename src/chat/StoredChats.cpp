#include "chat/StoredChats.h"

#include <QHash>

#include <algorithm>
#include <numeric>

namespace {

// Whether the chat holds what it was listed with, in what the list shows of it.
bool holdsListed(const Chat& chat, const ChatSummary& listed, const QDateTime& listedCreatedAt)
{
    return chat.name() == listed.name && chat.modelName() == listed.modelName &&
           chat.createdAt() == listedCreatedAt && chat.associatedNoteId() == listed.associatedNoteId &&
           chat.associatedMeetingNoteId() == listed.associatedMeetingNoteId;
}

// The same chat in the same file, as far as anything made from a summary goes.
bool sameChat(const ChatSummary& a, const ChatSummary& b)
{
    return a.fileName == b.fileName && a.id == b.id && a.name == b.name && a.modelName == b.modelName &&
           a.createdAt == b.createdAt && a.associatedNoteId == b.associatedNoteId &&
           a.associatedMeetingNoteId == b.associatedMeetingNoteId;
}

} // namespace

void StoredChats::clear()
{
    m_summaries.clear();
    m_chats.clear();
}

void StoredChats::add(QList<ChatSummary> summaries, const QDateTime& now, const QString& folder)
{
    m_folder = folder;
    if (m_summaries.isEmpty()) {
        m_now = now;
        m_summaries = std::move(summaries);
        m_chats = QList<ChatPtr>(m_summaries.size());
    } else {
        m_summaries.append(std::move(summaries));
        m_chats.resize(m_summaries.size());
    }
    // A listing made in the background arrives sorted already.
    for (qsizetype i = 1; i < m_summaries.size(); ++i) {
        if (createdAt(i - 1) < createdAt(i)) {
            sortNewestFirst();
            return;
        }
    }
}

const ChatPtr& StoredChats::made(qsizetype i) const
{
    ChatPtr& chat = m_chats[i];
    if (!chat) {
        const ChatSummary& summary = m_summaries.at(i);
        chat = Chat::fromSummary(summary, createdAt(i),
                                 m_folder.isEmpty() ? QString() : m_folder + u'/' + summary.fileName);
    }
    return chat;
}

QList<ChatPtr> StoredChats::page(qsizetype offset, qsizetype count)
{
    if (offset < 0 || offset >= m_summaries.size() || count <= 0)
        return {};
    const qsizetype end = std::min(offset + count, m_summaries.size());
    QList<ChatPtr> chats;
    chats.reserve(end - offset);
    for (qsizetype i = offset; i < end; ++i)
        chats.append(made(i));
    return chats;
}

QList<ChatPtr> StoredChats::all()
{
    return page(0, m_summaries.size());
}

ChatPtr StoredChats::find(const QString& id)
{
    for (qsizetype i = 0; i < m_summaries.size(); ++i) {
        if (m_summaries.at(i).id == id)
            return made(i);
    }
    return nullptr;
}

QSet<QString> StoredChats::ids() const
{
    QSet<QString> ids;
    ids.reserve(m_summaries.size());
    for (const ChatSummary& summary : m_summaries)
        ids.insert(summary.id);
    return ids;
}

StoredChats::Changes StoredChats::update(const QList<ChatSummary>& inFiles, const QSet<QString>& elsewhere,
                                         const std::function<bool(const Chat&)>& inUse)
{
    QHash<QString, const ChatSummary*> byId;
    byId.reserve(inFiles.size());
    for (const ChatSummary& summary : inFiles)
        byId.insert(summary.id, &summary);

    Changes changes;
    bool resort = false;
    QSet<QString> held;
    held.reserve(m_summaries.size());
    QList<ChatSummary> summaries;
    QList<ChatPtr> chats;
    summaries.reserve(m_summaries.size());
    chats.reserve(m_summaries.size());
    for (qsizetype i = 0; i < m_summaries.size(); ++i) {
        ChatSummary& listed = m_summaries[i];
        const ChatPtr& chat = m_chats.at(i);
        held.insert(listed.id);
        const ChatSummary* file = byId.value(listed.id);
        const bool keepAsItIs = (chat && chat->isDeleted()) || (file && sameChat(*file, listed)) ||
                                (chat && !holdsListed(*chat, listed, createdAt(i)));
        if (!keepAsItIs && !file && !(chat && inUse(*chat))) {
            // Its file went, or no longer holds a readable chat (and is left as it is).
            changes.gone.append(listed.id);
            continue;
        }
        if (!keepAsItIs && file) {
            ++changes.changed;
            const QDateTime before = createdAt(i);
            const QString oldFileName = listed.fileName;
            listed = *file;
            const QDateTime after = createdAt(i);
            resort = resort || after != before;
            if (chat) {
                chat->setName(file->name);
                chat->setModelName(file->modelName);
                chat->setAssociatedIds(file->associatedNoteId, file->associatedMeetingNoteId);
                chat->setCreatedAt(after);
                // A chat whose messages are in memory already read them from the file it knows.
                if (file->fileName != oldFileName && !chat->messagesLoaded() && !m_folder.isEmpty())
                    chat->setSourcePath(m_folder + u'/' + file->fileName);
            }
        }
        summaries.append(std::move(listed));
        chats.append(chat);
    }
    for (const ChatSummary& summary : inFiles) {
        if (held.contains(summary.id) || elsewhere.contains(summary.id))
            continue;
        summaries.append(summary);
        chats.append(nullptr);
        ++changes.added;
        resort = true;
    }
    m_summaries = std::move(summaries);
    m_chats = std::move(chats);
    if (resort)
        sortNewestFirst();
    changes.reordered = resort || !changes.gone.isEmpty();
    return changes;
}

void StoredChats::sortNewestFirst()
{
    QList<qsizetype> order(m_summaries.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [this](qsizetype a, qsizetype b) { return createdAt(a) > createdAt(b); });
    QList<ChatSummary> summaries;
    QList<ChatPtr> chats;
    summaries.reserve(order.size());
    chats.reserve(order.size());
    for (const qsizetype i : std::as_const(order)) {
        summaries.append(std::move(m_summaries[i]));
        chats.append(std::move(m_chats[i]));
    }
    m_summaries = std::move(summaries);
    m_chats = std::move(chats);
}

QList<ChatPtr> StoredChats::madeChats() const
{
    QList<ChatPtr> made;
    for (const ChatPtr& chat : m_chats) {
        if (chat)
            made.append(chat);
    }
    return made;
}
