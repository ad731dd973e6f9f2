#pragma once

#include "chat/ChatWindowOpener.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "chat_ui/ChatWindowController.h"
class FolderManager;

// Owns the single pop-out chat window: opening a chat there closes the previous one and centres the new window
// over the main window.
class WindowManager : public QObject, public ChatWindowOpener
{
    Q_OBJECT

public:
    static constexpr QSize kChatWindowSize{450, 520};

    explicit WindowManager(FolderManager* folderManager, QObject* parent = nullptr);
    ~WindowManager() override;

    FolderManager* folderManager() const { return m_folderManager; }
    // The window the pop-out chat is centred on, whichever window is active.
    void setMainWindow(QWidget* window) { m_mainWindow = window; }
    ChatWindowController* windowController() const { return m_windowController; }

    void openChatWindow(const ChatPtr& chat) override;
    // Closes the pop-out window, as its return-to-main-app action does.
    void closeChatWindow();

    // The frame of the chat window centred on `reference`, without clamping to the screen.
    static QRect centredChatFrame(const QRect& reference);

private:
    FolderManager* m_folderManager;
    QPointer<QWidget> m_mainWindow;
    QPointer<ChatWindowController> m_windowController;
};
