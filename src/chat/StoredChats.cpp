/*
 * Holds the summaries and the chats made from them in two lists of equal length, where one index
 * means the same chat in both. page, all, find and forNote reach a chat through made(), which
 * turns the summary into an object on first use and keeps it. add and update change the lists,
 * sort both alike where the order may have suffered, and then call reindex, because the look-up by
 * id stores places that any move makes wrong.
 */
#include "chat/StoredChats.h"

#include <QHash>

#include <algorithm>
#include <numeric>

namespace {

// Whether the chat holds what it was listed with, in what the list shows of it.
bool holdsListed(const Chat& chat, const ChatSummary& listed, const QDateTime& listedCreatedAt)
{
    // listedCreatedAt is the time the chat was made with, which is m_now where the summary has
    // none, so a missing time does not pass for a change in memory.
    return chat.name() == listed.name && chat.modelName() == listed.modelName &&
           chat.createdAt() == listedCreatedAt && chat.associatedNoteId() == listed.associatedNoteId &&
           chat.associatedMeetingNoteId() == listed.associatedMeetingNoteId;
}

// The same chat in the same file, as far as anything made from a summary goes.
bool sameChat(const ChatSummary& a, const ChatSummary& b)
{
    // The creation times are compared as stored, without the fallback: two missing ones are equal,
    // and a file that has gained a time differs.
    return a.fileName == b.fileName && a.id == b.id && a.name == b.name && a.modelName == b.modelName &&
           a.createdAt == b.createdAt && a.associatedNoteId == b.associatedNoteId &&
           a.associatedMeetingNoteId == b.associatedMeetingNoteId;
}

bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Whether a UUID in its 36-character form, 8-4-4-4-12, starts at position i.
bool uuidAt(const QString& text, qsizetype i)
{
    if (i + 36 > text.size())
        return false;
    for (qsizetype k = 0; k < 36; ++k) {
        const QChar c = text.at(i + k);
        // Counted from 0: eight digits fill 0 to 7, so the first hyphen stands at 8, and three
        // groups of four put the others at 13, 18 and 23.
        const bool hyphen = k == 8 || k == 13 || k == 18 || k == 23;
        if (hyphen ? c != u'-' : !isHex(c))
            return false;
    }
    return true;
}

} // namespace

QStringList StoredChats::noteKeys(const ChatSummary& summary)
{
    QStringList keys;
    if (summary.associatedNoteId && !summary.associatedNoteId->isEmpty())
        keys.append(*summary.associatedNoteId);
    if (summary.associatedMeetingNoteId && !summary.associatedMeetingNoteId->isEmpty())
        keys.append(*summary.associatedMeetingNoteId);
    // Chats made before the link are known by their names, "Chat: <title> (<note id>)": the id in the
    // closing brackets, the word after "Chat: ", and any note id (a UUID) written anywhere in the name.
    const QString& name = summary.name;
    const QLatin1String prefix("Chat: ");
    if (name.startsWith(prefix)) {
        if (name.endsWith(u')')) {
            // In "Chat: Plan (42)", 15 characters long, open is 10, so the key is the 2 characters
            // from position 12, "42". Searching from the end passes over brackets within the
            // title.
            const qsizetype open = name.lastIndexOf(QLatin1String(" ("));
            if (open >= 0)
                keys.append(name.mid(open + 2, name.size() - open - 3));
        }
        // "Chat: 42 notes" gives "42" here, while "Chat: Plan (42)" gives "Plan", a spare key that
        // matters only if a note has that id.
        const QString rest = name.mid(prefix.size());
        const qsizetype end = rest.indexOf(u' ');
        keys.append(end < 0 ? rest : rest.left(end));
    }
    for (qsizetype i = 0; i + 36 <= name.size(); ++i) {
        if (uuidAt(name, i)) {
            keys.append(name.mid(i, 36));
            // With the loop's own step this moves on by 36, just behind the id found.
            i += 35;
        }
    }
    // A name of just "Chat: " yields an empty key. Duplicates go because the multi-hash would
    // otherwise store the same chat twice under one key.
    keys.removeAll(QString());
    keys.removeDuplicates();
    return keys;
}

// m_now and m_folder keep their values; the next add finds the list empty and sets both.
void StoredChats::clear()
{
    m_summaries.clear();
    m_chats.clear();
    m_positions.clear();
    m_byNoteKey.clear();
}

// Starts from nothing, since one insertion, removal or sort shifts many places. A second summary
// with an id already seen still appears in pages, but neither look-up leads to it.
void StoredChats::reindex()
{
    m_positions.clear();
    m_byNoteKey.clear();
    m_positions.reserve(m_summaries.size());
    for (qsizetype i = 0; i < m_summaries.size(); ++i) {
        const ChatSummary& summary = m_summaries.at(i);
        // One summary per id; should two share one, the first is the chat of that id.
        if (m_positions.contains(summary.id))
            continue;
        m_positions.insert(summary.id, i);
        for (const QString& key : noteKeys(summary))
            m_byNoteKey.insert(key, summary.id);
    }
}

QList<ChatPtr> StoredChats::forNote(const QString& noteId)
{
    QList<qsizetype> places;
    const QStringList ids = m_byNoteKey.values(noteId);
    for (const QString& id : ids)
        places.append(m_positions.value(id, -1));
    places.removeAll(-1);
    // The hash does not return its values in list order, so the places are sorted: 7 and 2 become
    // 2 and 7, newest chat first.
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    QList<ChatPtr> chats;
    chats.reserve(places.size());
    for (const qsizetype i : std::as_const(places))
        chats.append(made(i));
    return chats;
}

void StoredChats::add(QList<ChatSummary> summaries, const QDateTime& now, const QString& folder)
{
    m_folder = folder;
    if (m_summaries.isEmpty()) {
        // Set only for an empty list. Later additions share the first time, so chats already
        // listed without a creation time keep the one they were made with.
        m_now = now;
        m_summaries = std::move(summaries);
        m_chats = QList<ChatPtr>(m_summaries.size());
    } else {
        m_summaries.append(std::move(summaries));
        m_chats.resize(m_summaries.size());
    }
    // A listing made in the background arrives sorted already.
    for (qsizetype i = 1; i < m_summaries.size(); ++i) {
        // One chat older than its successor is enough to sort the whole list; equal times are in
        // order.
        if (createdAt(i - 1) < createdAt(i)) {
            sortNewestFirst();
            break;
        }
    }
    reindex();
}

// Const for its callers, yet it fills the mutable list. The index must be in range, and the
// reference points into m_chats, so it has to be copied before the list changes.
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
    // With 45 chats, offset 40 and count 20, end is 45 and five chats are returned.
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
    const auto place = m_positions.constFind(id);
    return place == m_positions.cend() ? nullptr : made(*place);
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
    // The pointers lead into inFiles, which outlives this table. Of two summaries with one id the
    // later is used.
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
        // Noted for each listed chat, whatever becomes of it, so that the loop over the files
        // below adds only ids new to the list.
        held.insert(listed.id);
        const ChatSummary* file = byId.value(listed.id);
        // Say a chat was listed as "A" and its file now says "B". Never made, or still named "A",
        // it takes "B"; renamed to "C" in memory, it is kept. A deleted or changed chat also keeps
        // its place when its file is gone.
        const bool keepAsItIs = (chat && chat->isDeleted()) || (file && sameChat(*file, listed)) ||
                                (chat && !holdsListed(*chat, listed, createdAt(i)));
        if (!keepAsItIs && !file && !(chat && inUse(*chat))) {
            // Its file went, or no longer holds a readable chat (and is left as it is).
            changes.gone.append(listed.id);
            continue;
        }
        if (!keepAsItIs && file) {
            ++changes.changed;
            // listed is the same element that createdAt(i) reads, so the old time has to be taken
            // before the assignment and the new one after it.
            const QDateTime before = createdAt(i);
            const QString oldFileName = listed.fileName;
            listed = *file;
            const QDateTime after = createdAt(i);
            resort = resort || after != before;
            if (chat) {
                // The object receives the same values as its summary. Otherwise the next update
                // would take the difference for a change made in memory and ignore the file from
                // then on.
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
        // An empty pointer keeps the two lists equally long; made() fills it when the chat is
        // first asked for.
        chats.append(nullptr);
        ++changes.added;
        resort = true;
    }
    m_summaries = std::move(summaries);
    m_chats = std::move(chats);
    // Removals alone leave the rest in order, so they need no sort, though they still count as
    // reordered below.
    if (resort)
        sortNewestFirst();
    reindex();
    changes.reordered = resort || !changes.gone.isEmpty();
    return changes;
}

// Sorts indices rather than entries, so that both lists can be moved by one order: times 3, 9, 5
// give the order 1, 2, 0. Chats of equal time keep their relative places. The look-ups are stale
// afterwards until the caller runs reindex.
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
    // Moving starts only after the sort has finished, because the comparison reads the times from
    // m_summaries.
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
