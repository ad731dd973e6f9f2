/*
 * Keeps an ordered list of chats and a lookup by id in step: each change updates both before
 * chatsChanged is emitted, so listeners can use either.
 */
#include "chat/Folder.h"

Folder::Folder(const QString& name, QObject* parent)
    : QObject(parent)
    , m_name(name)
{}

void Folder::setName(const QString& name)
{
    if (m_name == name)
        return;
    m_name = name;
    Q_EMIT nameChanged();
}

void Folder::setChats(const QList<ChatPtr>& chats)
{
    m_chats = chats;
    m_byId.clear();
    m_byId.reserve(m_chats.size());
    // With two entries of one id, the earlier stays in the lookup, matching what indexOfChat
    // returns.
    for (const ChatPtr& chat : std::as_const(m_chats))
        if (!m_byId.contains(chat->id()))
            m_byId.insert(chat->id(), chat);
    Q_EMIT chatsChanged();
}

int Folder::indexOfChat(const QString& chatId) const
{
    // A miss costs one hash lookup; only a hit walks the list.
    if (!m_byId.contains(chatId))
        return -1;
    for (int i = 0; i < m_chats.size(); ++i) {
        if (m_chats.at(i)->id() == chatId)
            return i;
    }
    return -1;
}

void Folder::insertChatAtFront(const ChatPtr& chat)
{
    m_chats.prepend(chat);
    // Replaces an older entry of the same id, as the front one now comes first.
    m_byId.insert(chat->id(), chat);
    Q_EMIT chatsChanged();
}

bool Folder::removeChat(const QString& chatId)
{
    if (!m_byId.remove(chatId))
        return false;
    const auto removed = m_chats.removeIf([&](const ChatPtr& chat) { return chat->id() == chatId; });
    if (removed > 0)
        Q_EMIT chatsChanged();
    return removed > 0;
}
