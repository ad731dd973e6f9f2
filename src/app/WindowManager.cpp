#include "app/WindowManager.h"

#include "chat_ui/ChatWindowController.h"

#include <QApplication>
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
    QWidget* reference = QApplication::activeWindow();
    if (!reference || reference == controller->window()) {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget* candidate : windows) {
            if (candidate != controller->window() && candidate->isVisible() && candidate->isWindow() &&
                !candidate->windowFlags().testFlag(Qt::Tool)) {
                reference = candidate;
                break;
            }
        }
    }
    if (reference && controller->window())
        controller->window()->setGeometry(centredChatFrame(reference->frameGeometry()));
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
