/*
 * Ties one pop-out window to one chat: the constructor builds the window and its view, subscribes
 * to two chat notifications and does a first synchronisation, and later notifications with the
 * same chat id repeat it. Window and view are held through guarded pointers, because the window
 * can be destroyed while the controller lives on; the window methods then do nothing or return
 * null. The window's destruction also drops the subscriptions, so a controller without a window
 * leaves the folder manager alone.
 */
#include "chat_ui/ChatWindowController.h"

#include "chat/ChatCreationService.h"
#include "chat/ChatNotifications.h"
#include "chat/FolderManager.h"
#include "chat_ui/ChatView.h"
#include "chat_ui/PopOutChatWindow.h"
#include "log/Log.h"
#include "notifications/NotificationCenter.h"
#include "scheduler/Scheduler.h"

TALVO_LOGGING_CATEGORY(lcChatWindow, "ChatWindowController")

ChatWindowController::ChatWindowController(ChatPtr chat, const ChatUiContext& context, QObject* parent)
    : QObject(parent)
    , m_chat(std::move(chat))
    , m_context(context)
{
    m_window = new PopOutChatWindow;
    // The chat's name when the window opens; a later rename does not change it.
    m_window->setTitle(titleFor(*m_chat));
    // The window is the view's parent, so deleting the window deletes the view with it.
    m_view = new PopOutChatView(m_chat, m_context, std::nullopt, m_window);
    m_window->setContent(m_view);
    connect(m_window, &PopOutChatWindow::returnToMainAppRequested, this,
            &ChatWindowController::returnToMainApp);
    connect(m_window, &PopOutChatWindow::newChatRequested, this, &ChatWindowController::createNewChat);

    // A closed window stops keeping its chat selected: the person has moved on to another chat.
    connect(m_window, &QObject::destroyed, this, [this] {
        // Half gone already: nothing may reach it through these any more.
        m_window.clear();
        m_view.clear();
        m_context.notifications.removeObservers(this);
        Q_EMIT windowClosed();
    });

    NotificationCenter& center = m_context.notifications;
    center.observe(ChatNotifications::messageUpdated, this,
                   [this](const Notification& n) { handleMessageUpdated(n.userInfo); });
    center.observe(ChatNotifications::chatChanged, this,
                   [this](const Notification& n) { handleChatChanged(n.userInfo); });
    if (m_context.folderManager)
        m_context.folderManager->synchronizeChat(m_chat);
}

QString ChatWindowController::titleFor(const Chat& chat)
{
    // A note's chat is named "Chat: <note title> (<note id>)", so that its note finds it again; the person
    // reads the note's title, not its id.
    const QString name = chat.name();
    for (const std::optional<QString>& noteId : {chat.associatedMeetingNoteId(), chat.associatedNoteId()}) {
        // An empty id would make the suffix " ()" and cut a title that happens to end that way.
        if (!noteId || noteId->isEmpty())
            continue;
        // With the note id "42" the suffix is " (42)", so "Chat: Weekly sync (42)" becomes "Chat:
        // Weekly sync". A name without the "Chat: " start, or ending in another id, is returned
        // whole.
        const QString suffix = QStringLiteral(" (") + *noteId + u')';
        if (name.startsWith(QLatin1String("Chat: ")) && name.endsWith(suffix))
            return name.chopped(suffix.size());
    }
    return name;
}

ChatWindowController::~ChatWindowController()
{
    m_context.notifications.removeObservers(this);
    // Disconnecting must come before the delete: otherwise the destroyed handler would run inside
    // this destructor and emit windowClosed from a controller that is itself going away.
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    delete m_window;
}

PopOutChatView* ChatWindowController::chatView() const
{
    return m_view;
}

QWidget* ChatWindowController::window() const
{
    return m_window;
}

void ChatWindowController::showWindow()
{
    // Once the window has been destroyed the controller does not build another; showing it again
    // needs a new controller.
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void ChatWindowController::close()
{
    if (m_window)
        m_window->close();
}

void ChatWindowController::returnToMainApp()
{
    if (m_returnAction)
        m_returnAction();
}

void ChatWindowController::createNewChat()
{
    m_context.notifications.post(ChatNotifications::chatChanged,
                                 {{QStringLiteral("action"), QStringLiteral("created")},
                                  {QStringLiteral("source"), QStringLiteral("TransparentWindow")}});
    Log::console(lcChatWindow(), QStringLiteral("Creating new chat from popped out window"));
    // Both outcomes end here, in the log only. It captures nothing, so it stays callable even if
    // the controller is gone when the creation finishes.
    const auto report = [](Result<ChatPtr> created) {
        if (created)
            Log::console(lcChatWindow(), QStringLiteral("Chat created from popped out window: %1 - %2")
                                             .arg((*created)->id(), (*created)->name()));
        else
            Log::console(lcChatWindow(), QStringLiteral("Error creating chat from popped out window: ") +
                                             created.error().message);
    };
    if (!m_context.chatCreation) {
        report(std::unexpected(ChatCreationService::serviceNotConfigured()));
        return;
    }
    ChatCreationRequest request;
    request.name = QStringLiteral("New Chat");
    request.popOut = true;
    m_context.chatCreation->createChat(request, report);
}

void ChatWindowController::handleMessageUpdated(const QVariantMap& info)
{
    if (ChatNotifications::strictString(info, QStringLiteral("chatId")) != m_chat->id())
        return;
    QPointer<ChatWindowController> self(this);
    // The window can close during the delay. Dropping the observers does not recall a call already
    // scheduled, so the window is checked again here; without that, a closed window's chat would
    // be selected once more.
    m_context.scheduler.after(0.1, this, [self] {
        if (!self || !self->m_window || !self->m_context.folderManager)
            return;
        self->m_context.folderManager->synchronizeChat(self->m_chat);
        self->m_context.folderManager->selectChat(self->m_chat);
    });
}

// Synchronises at once and leaves the selection as it is, unlike handleMessageUpdated.
void ChatWindowController::handleChatChanged(const QVariantMap& info)
{
    if (ChatNotifications::strictString(info, QStringLiteral("chatId")) != m_chat->id())
        return;
    if (m_context.folderManager)
        m_context.folderManager->synchronizeChat(m_chat);
}
