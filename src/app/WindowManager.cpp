#include "app/WindowManager.h"

#include "chat/ChatNotifications.h"
#include "chat/FolderManager.h"
#include "chat_ui/ChatWindowController.h"
#include "notifications/NotificationCenter.h"
#include "ui/WindowFront.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

WindowManager::WindowManager(const ChatUiContext& context, QObject* parent)
    : QObject(parent)
    , m_context(context)
{
    // The chats are no longer listed once signed out: a pop-out window kept open would hold a chat object
    // of its own, listed again as a second object for the same chat after the next sign-in.
    m_context.notifications.observe(ChatNotifications::userDidLogout, this,
                                    [this](const Notification&) { closeChatWindow(); });
}

WindowManager::~WindowManager()
{
    m_context.notifications.removeObservers(this);
    // At once, not later: the window's chat views use services that go right after this manager.
    if (m_windowController) {
        m_windowController->close();
        delete m_windowController.data();
    }
}

QRect WindowManager::centredChatFrame(const QRect& reference)
{
    return QRect(reference.x() + (reference.width() - kChatWindowSize.width()) / 2,
                 reference.y() + (reference.height() - kChatWindowSize.height()) / 2, kChatWindowSize.width(),
                 kChatWindowSize.height());
}

void WindowManager::openChatWindow(const ChatPtr& chat)
{
    closeChatWindow();
    const ChatUiContext context = chatUiContext();
    auto* controller = new ChatWindowController(chat, context);
    // The main window, not whichever window happens to be active (Settings, a panel); without a visible
    // main window, the middle of the screen.
    QRect reference;
    if (m_mainWindow && m_mainWindow->isVisible())
        reference = m_mainWindow->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        reference = screen->availableGeometry();
    if (reference.isValid() && controller->window())
        controller->window()->setGeometry(centredChatFrame(reference));
    const ChatPtr shown = chat;
    controller->setReturnToMainAppAction([this, shown] {
        closeChatWindow();
        if (m_context.folderManager)
            m_context.folderManager->selectChat(shown);
        WindowFront::bring(m_mainWindow);
    });
    // Closed by Escape or by the window manager: nothing of it stays behind.
    connect(controller, &ChatWindowController::windowClosed, this, [this, controller] {
        if (m_windowController == controller)
            closeChatWindow();
    });
    controller->showWindow();
    m_windowController = controller;
}

void WindowManager::closeChatWindow()
{
    if (m_windowController) {
        m_windowController->close();
        // Owned here until the deferred delete, so a window closed just before the services go away is
        // deleted with them, while the notification centre it observes still exists.
        m_windowController->setParent(this);
        m_windowController->deleteLater();
    }
    m_windowController = nullptr;
}
