#pragma once

#include "chat/Chat.h"
#include "chat_ui/ChatUiContext.h"

#include <QObject>
#include <QPointer>

#include <functional>

class PopOutChatView;
class PopOutChatWindow;
class QWidget;

// The pop-out chat window for one chat: builds the floating window with the chat's view, keeps the folder
// manager's copy of the chat synchronised and selected while messages arrive, and runs the title bar's
// "Return to Main App" and "New Chat".
class ChatWindowController : public QObject
{
    Q_OBJECT

public:
    ChatWindowController(ChatPtr chat, const ChatUiContext& context, QObject* parent = nullptr);
    ~ChatWindowController() override;

    // The window's title: the chat's name, a note's chat without the note's id its name carries.
    static QString titleFor(const Chat& chat);

    QWidget* window() const;
    PopOutChatView* chatView() const;
    ChatPtr chat() const { return m_chat; }
    void showWindow();
    void close();

    // What "Return to Main App" does (the window manager closes this window and shows the main window).
    void setReturnToMainAppAction(std::function<void()> action) { m_returnAction = std::move(action); }
    void returnToMainApp();
    void createNewChat();

Q_SIGNALS:
    // The window is gone, however it was closed (Escape, the window manager, Return to Main App).
    void windowClosed();

private:
    void handleMessageUpdated(const QVariantMap& info);
    void handleChatChanged(const QVariantMap& info);

    ChatPtr m_chat;
    ChatUiContext m_context;
    QPointer<PopOutChatWindow> m_window;
    QPointer<PopOutChatView> m_view;
    std::function<void()> m_returnAction;
};
