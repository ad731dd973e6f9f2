#pragma once

#include "chat/ChatWindowOpener.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "chat_ui/ChatUiContext.h"
#include "chat_ui/ChatWindowController.h"

class FolderManager;
class QWidget;

// Owns the single pop-out chat window: opening a chat there closes the previous one and centres the new
// window over the main window.
class WindowManager : public QObject, public ChatWindowOpener
{
    Q_OBJECT

public:
    static constexpr QSize kChatWindowSize{450, 520};

    // `context` is what the chat views of the pop-out window and of the main window are built with.
    explicit WindowManager(const ChatUiContext& context, QObject* parent = nullptr);
    ~WindowManager() override;

    FolderManager* folderManager() const { return m_context.folderManager; }
    // The window the pop-out window centres on and returns to; without one, the first visible window.
    void setMainWindow(QWidget* window) { m_mainWindow = window; }
    // Where the composers' note pickers find notes (none: they offer no notes).
    void setNoteContextSource(NoteContextSource* notes) { m_context.notes = notes; }
    ChatUiContext chatUiContext() const { return m_context; }
    ChatWindowController* windowController() const { return m_windowController; }

    void openChatWindow(const ChatPtr& chat) override;
    // Closes the pop-out window, as its return-to-main-app action does.
    void closeChatWindow();

    // The frame of the chat window centred on `reference`, without clamping to the screen.
    static QRect centredChatFrame(const QRect& reference);

private:
    ChatUiContext m_context;
    QPointer<ChatWindowController> m_windowController;
    QPointer<QWidget> m_mainWindow;
};
