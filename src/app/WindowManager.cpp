#include "app/WindowManager.h"

#include "chat/FolderManager.h"
#include "chat/LocalLLMChatService.h"
#include "chat_ui/ChatWindowController.h"
#include "defaults/UserDefaults.h"
#include "llm/LLMManager.h"
#include "notifications/NotificationCenter.h"
#include "scheduler/Scheduler.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

// The downloaded models as the model server lists them, for the composer's model picker.
class LLMManagerModels : public ModelListSource
{
public:
    QStringList downloadedModels() const override { return LLMManager::shared().downloadedModels(); }
    void refreshDownloadedModels() override { LLMManager::shared().refreshDownloadedModels(); }
};

} // namespace

WindowManager::WindowManager(FolderManager* folderManager, QObject* parent)
    : QObject(parent)
    , m_folderManager(folderManager)
{}

WindowManager::~WindowManager()
{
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

ChatUiContext WindowManager::chatUiContext() const
{
    static LLMManagerModels models;
    return m_context.value_or(ChatUiContext{Scheduler::shared(), NotificationCenter::defaultCenter(),
                                            UserDefaults::shared(), m_folderManager, nullptr,
                                            LocalLLMChatService::shared().modelLoader(), &models, m_notes});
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
        if (m_folderManager)
            m_folderManager->selectChat(shown);
        if (m_mainWindow) {
            m_mainWindow->show();
            m_mainWindow->raise();
            m_mainWindow->activateWindow();
        }
    });
    // Closed by its own Close button or by the window manager: nothing of it stays behind.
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
