#include "app/WindowManager.h"

#include "chat_ui/ChatWindowController.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

WindowManager::WindowManager(FolderManager* folderManager, QObject* parent)
    : QObject(parent)
    , m_folderManager(folderManager)
{
}

WindowManager::~WindowManager()
{
    closeChatWindow();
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
    auto* controller = new ChatWindowController(chat, this, m_folderManager);
    // The main window, not whichever window happens to be active (Settings, a panel); without a visible
    // main window, the middle of the screen.
    QRect reference;
    if (m_mainWindow && m_mainWindow->isVisible())
        reference = m_mainWindow->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        reference = screen->availableGeometry();
    if (reference.isValid() && controller->window())
        controller->window()->setGeometry(centredChatFrame(reference));
    controller->showWindow();
    m_windowController = controller;
}

void WindowManager::closeChatWindow()
{
    if (m_windowController) {
        m_windowController->close();
        m_windowController->deleteLater();
    }
    m_windowController = nullptr;
}
