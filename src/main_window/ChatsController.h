#pragma once

#include "chat/Chat.h"
#include "notifications/NotificationCenter.h"

#include <QObject>
#include <QString>

#include <optional>

class ChatCreationService;
class FolderManager;
class Scheduler;

// What the chats list does besides drawing: selecting, renaming, deleting and creating chats, paging,
// choosing the latest chat when nothing is selected, and picking up chats created or synchronised elsewhere
// from "chatChanged" while the list is shown.
class ChatsController : public QObject
{
    Q_OBJECT

public:
    static constexpr double storedChatsDelay = 0.5;

    ChatsController(FolderManager& folders, NotificationCenter& center, Scheduler& scheduler,
                    ChatCreationService* creation, QObject* parent = nullptr);
    ~ChatsController() override;

    // While the list is shown: selects the latest chat when none is, and follows "chatChanged".
    void observeChatChanged();
    void removeChatChangedObserver();
    bool isObserving() const { return m_observer != 0; }

    // The chat with the latest creation date, the earlier in the list on ties; selected when none is.
    void selectLatestIfNone();
    void selectChat(const ChatPtr& chat);
    // Stores the name exactly as typed; an empty name changes nothing.
    void renameChat(const ChatPtr& chat, const QString& name);
    void deleteChat(const ChatPtr& chat);
    void createNewChat();
    // Asks for the next page when `chat` is the last one listed.
    void requestNextPageIfLast(const ChatPtr& chat);

Q_SIGNALS:
    // A new chat could not be made; `why` says what failed.
    void newChatFailed(const QString& why);

private:
    void handleChatChanged(const Notification& notification);
    void addMissingStoredChats(const QString& action, const std::optional<QString>& chatId);
    void insertMissing(const QList<ChatPtr>& stored, const std::optional<QString>& chatId);

    FolderManager& m_folders;
    NotificationCenter& m_center;
    Scheduler& m_scheduler;
    ChatCreationService* m_creation;
    NotificationCenter::ObserverId m_observer = 0;
};
