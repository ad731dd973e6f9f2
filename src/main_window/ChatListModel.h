#pragma once

#include "chat/Chat.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>

class FolderManager;

// The rows of the chats list: the person's own chats from the folder manager's folder of all chats, in its
// order, and a "Loading chats..." row at the end while a page of chats loads. A chat bound to a note or a
// meeting note belongs to that note's page (its chat panel finds it there), not to this list. Asking for more
// (scrolling to the end) pages the next stored chats in through the folder manager's loader, so the list
// never needs every chat decoded at once.
class ChatListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role
    {
        chatIdRole = Qt::UserRole + 1
    };

    explicit ChatListModel(FolderManager& folders, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // Whether the chats list shows the chat: not when it is a note's own chat.
    static bool lists(const Chat& chat);
    // The folder's chats that the list shows, in order.
    static QList<ChatPtr> listed(const QList<ChatPtr>& chats);

    ChatPtr chatAt(int row) const;
    int rowOf(const QString& chatId) const;
    int chatCount() const { return int(m_chats.size()); }
    bool showsLoadingRow() const { return m_showsLoadingRow; }

Q_SIGNALS:
    // The number of chats listed changed.
    void chatCountChanged(int count);

private:
    void syncChats();
    void syncLoading();
    void syncSelection();
    void watchNames();
    void rebuildRows();

    FolderManager& m_folders;
    QList<ChatPtr> m_chats;
    QHash<const Chat*, int> m_rows;
    QSet<const Chat*> m_watched;
    QString m_selectedId;
    bool m_showsLoadingRow = false;
};
