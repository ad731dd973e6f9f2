#pragma once

#include "chat/Chat.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

// A named, observable list of chats. Identified by its id alone.
class Folder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)

public:
    explicit Folder(const QString& name, QObject* parent = nullptr);

    QUuid id() const { return m_id; }
    QString name() const { return m_name; }
    void setName(const QString& name);
    const QList<ChatPtr>& chats() const { return m_chats; }
    void setChats(const QList<ChatPtr>& chats);
    bool containsChat(const QString& chatId) const { return m_byId.contains(chatId); }
    // The first entry with this id; none when the folder holds none.
    ChatPtr chat(const QString& chatId) const { return m_byId.value(chatId); }
    int indexOfChat(const QString& chatId) const;
    void insertChatAtFront(const ChatPtr& chat);
    // Removes every entry with this id; returns whether any was there.
    bool removeChat(const QString& chatId);

    bool operator==(const Folder& other) const { return m_id == other.m_id; }

Q_SIGNALS:
    void nameChanged();
    void chatsChanged();

private:
    QUuid m_id = QUuid::createUuid();
    QString m_name;
    QList<ChatPtr> m_chats;
    // The first entry of each id, so that asking for a chat does not walk thousands of them.
    QHash<QString, ChatPtr> m_byId;
};
