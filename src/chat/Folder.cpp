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
    Q_EMIT chatsChanged();
}

int Folder::indexOfChat(const QString& chatId) const
{
    for (int i = 0; i < m_chats.size(); ++i) {
        if (m_chats.at(i)->id() == chatId)
            return i;
    }
    return -1;
}

void Folder::insertChatAtFront(const ChatPtr& chat)
{
    m_chats.prepend(chat);
    Q_EMIT chatsChanged();
}

bool Folder::removeChat(const QString& chatId)
{
    const auto removed = m_chats.removeIf([&](const ChatPtr& chat) { return chat->id() == chatId; });
    if (removed > 0)
        Q_EMIT chatsChanged();
    return removed > 0;
}
