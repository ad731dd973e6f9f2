/*
 * Turns actions on chats into calls on the folder manager and keeps the selection in step with
 * chatChanged notifications. A notification naming a chat the folder holds is settled at once.
 * Otherwise, for some actions, a delayed look at storage finds what the folder lacks and inserts
 * it at the front. Chats belonging to a note are passed over both when a notification selects a
 * chat and when the latest one is chosen.
 */
#include "main_window/ChatsController.h"

#include "chat/ChatCreationService.h"
#include "chat/ChatNotifications.h"
#include "chat/FolderManager.h"
#include "log/Log.h"
#include "main_window/ChatListModel.h"
#include "scheduler/Scheduler.h"

#include <QPointer>

TALVO_LOGGING_CATEGORY(lcChatsView, "ChatsView")

namespace {
void log(const QString& line)
{
    Log::console(lcChatsView(), line);
}
} // namespace

ChatsController::ChatsController(FolderManager& folders, NotificationCenter& center, Scheduler& scheduler,
                                 ChatCreationService* creation, QObject* parent)
    : QObject(parent)
    , m_folders(folders)
    , m_center(center)
    , m_scheduler(scheduler)
    , m_creation(creation)
{}

ChatsController::~ChatsController()
{
    // The observer's callback captures this controller, so it must not stay registered after the
    // controller is gone.
    removeChatChangedObserver();
}

void ChatsController::observeChatChanged()
{
    // The selection is checked on every call, while the observer is registered just once: a second
    // call finds m_observer set and stops there.
    selectLatestIfNone();
    if (m_observer)
        return;
    m_observer =
        m_center.observe(ChatNotifications::chatChanged, this,
                         [this](const Notification& notification) { handleChatChanged(notification); });
}

void ChatsController::removeChatChangedObserver()
{
    if (!m_observer)
        return;
    m_center.removeObserver(m_observer);
    // Zero means no observer, which makes a repeated removal harmless, as when the destructor
    // follows an explicit call.
    m_observer = 0;
}

void ChatsController::selectLatestIfNone()
{
    // A note's chat, chosen while its note was open, is not one of the list's: the list chooses its own.
    if (const ChatPtr selected = m_folders.selectedChat(); selected && ChatListModel::lists(*selected))
        return;
    const QList<ChatPtr>& chats = m_folders.allFolder()->chats();
    ChatPtr latest;
    for (const ChatPtr& chat : chats) {
        // The comparison is strict, so of two chats created at the same moment the one earlier in
        // the folder is kept.
        if (ChatListModel::lists(*chat) && (!latest || chat->createdAt() > latest->createdAt()))
            latest = chat;
    }
    if (latest)
        m_folders.selectChat(latest);
}

void ChatsController::selectChat(const ChatPtr& chat)
{
    if (!chat)
        return;
    m_folders.selectChat(chat);
    chat->refreshMessages(true);
    // The manager's own signal is emitted from here so that its listeners, ChatListModel among
    // them, compare their state again.
    Q_EMIT m_folders.changed();
}

void ChatsController::renameChat(const ChatPtr& chat, const QString& name)
{
    // An empty name is ignored and the chat keeps the one it has.
    if (!chat || name.isEmpty())
        return;
    chat->setName(name);
    chat->ensureSaved();
}

void ChatsController::deleteChat(const ChatPtr& chat)
{
    if (chat)
        m_folders.deleteChat(chat);
}

void ChatsController::createNewChat()
{
    log(QStringLiteral("Creating new chat"));
    // Without a creation service the failure is signalled before this method returns, so a
    // listener must be connected before the call.
    if (!m_creation) {
        log(QStringLiteral("Error creating chat: ") + ChatCreationService::serviceNotConfigured().message);
        Q_EMIT newChatFailed(ChatCreationService::serviceNotConfigured().message);
        return;
    }
    ChatCreationRequest request;
    request.name = QStringLiteral("New Chat");
    // The answer may come after the controller has been destroyed. Logging needs no controller and
    // still happens; the failure signal is sent if it is still there. A success is logged and
    // nothing is selected here.
    QPointer<ChatsController> self(this);
    m_creation->createChat(request, [self](Result<ChatPtr> created) {
        if (!created) {
            log(QStringLiteral("Error creating chat: ") + created.error().message);
            if (self)
                Q_EMIT self->newChatFailed(created.error().message);
            return;
        }
        log(QStringLiteral("New chat created: %1 (%2)").arg((*created)->id(), (*created)->name()));
    });
}

void ChatsController::requestNextPageIfLast(const ChatPtr& chat)
{
    const QList<ChatPtr>& chats = m_folders.allFolder()->chats();
    if (!chat || chats.isEmpty() || chats.last()->id() != chat->id())
        return;
    if (ContentLoader<ChatPtr>* loader = m_folders.chatLoader())
        loader->loadNextPage();
}

void ChatsController::handleChatChanged(const Notification& notification)
{
    bool hasAction = false;
    const QString action =
        ChatNotifications::strictString(notification.userInfo, QStringLiteral("action"), &hasAction);
    // Without an action the notification is dropped, even if it names a chat.
    if (!hasAction) {
        log(QStringLiteral("Received chatChanged notification without action"));
        return;
    }
    log(QStringLiteral("Received chatChanged notification with action: ") + action);
    bool hasId = false;
    const QString chatId =
        ChatNotifications::strictString(notification.userInfo, QStringLiteral("chatId"), &hasId);
    std::optional<QString> id;
    if (hasId) {
        id = chatId;
        log(QStringLiteral("Chat ID from notification: ") + chatId);
        const int index = m_folders.allFolder()->indexOfChat(chatId);
        // A note's chat ends the handling here: the selection stays and storage is not searched.
        if (index >= 0 && !ChatListModel::lists(*m_folders.allFolder()->chats().at(index))) {
            log(QStringLiteral("The chat belongs to a note, leaving the selection"));
            return;
        }
        if (index >= 0) {
            log(QStringLiteral("Found chat in list, selecting it"));
            m_folders.selectChat(m_folders.allFolder()->chats().at(index));
            return;
        }
    }
    // Reached when the notification names no chat, or one the folder does not hold.
    addMissingStoredChats(action, id);
}

void ChatsController::addMissingStoredChats(const QString& action, const std::optional<QString>& chatId)
{
    // Listeners are told at once whatever the action is; just "created" and "synchronized" go on
    // to search storage.
    Q_EMIT m_folders.changed();
    if (action != QLatin1String("created") && action != QLatin1String("synchronized"))
        return;
    // The folder manager may be destroyed during the delay. The QPointer is then null, which the
    // reference m_folders could not show.
    QPointer<FolderManager> folders(&m_folders);
    m_scheduler.after(storedChatsDelay, this, [this, folders, chatId] {
        if (!folders)
            return;
        if (chatId) {
            // That one chat: listed already, or its file read off the main thread.
            if (m_folders.allFolder()->containsChat(*chatId))
                return;
            m_folders.findOrReadChat(*chatId, this, [this, chatId](const ChatPtr& chat) {
                if (chat)
                    insertMissing({chat}, chatId);
            });
            return;
        }
        // No chat named: the chats folder is listed off the main thread for files new to this process.
        // Chats the folder manager already lists but has not paged in yet come with their page, in their
        // place; only chats new to this process go to the top.
        m_folders.findChatsNewToTheProcess(this,
                                           [this](const QList<ChatPtr>& fresh) { insertMissing(fresh, {}); });
    });
}

void ChatsController::insertMissing(const QList<ChatPtr>& stored, const std::optional<QString>& chatId)
{
    QList<ChatPtr> missing;
    for (const ChatPtr& chat : stored) {
        // Checked again here, since the folder may have changed while storage was being read; a
        // chat it already holds is not inserted twice.
        if (!m_folders.allFolder()->containsChat(chat->id()))
            missing.append(chat);
    }
    // Newest first among themselves, whatever order the directory listing gave.
    std::stable_sort(missing.begin(), missing.end(),
                     [](const ChatPtr& a, const ChatPtr& b) { return a->createdAt() > b->createdAt(); });
    ChatPtr toSelect;
    // Walked from oldest to newest because each insertion goes to the front. For chats created at
    // 3, 2 and 1, the one from 1 goes in first and the one from 3 last, leaving 3, 2, 1 above the
    // older rows.
    for (auto it = missing.crbegin(); it != missing.crend(); ++it) {
        log(QStringLiteral("Adding chat from storage: ") + (*it)->id());
        m_folders.allFolder()->insertChatAtFront(*it);
        // Just the chat named by the notification can be selected, and not if it is a note's; a
        // search without an id leaves the selection alone.
        if (chatId && (*it)->id() == *chatId && ChatListModel::lists(**it))
            toSelect = *it;
    }
    // Selecting waits until the loop is done, so the folder already holds all the added chats when
    // the selection changes.
    if (toSelect)
        m_folders.selectChat(toSelect);
    Q_EMIT m_folders.changed();
}
