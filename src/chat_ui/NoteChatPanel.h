#pragma once

#include "chat/Chat.h"
#include "chat_ui/ChatUiContext.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ChatWindowOpener;
class PopOutChatView;
class QToolButton;
class QVBoxLayout;

// The chat beside a note or meeting note: a "Chat" header with "Pop Out Chat" and "New Chat", over the
// note's own chat. The owning page passes the chat its NoteChatViewModel publishes and says which note is
// selected; "New Chat" deletes the chat and asks for a fresh one for that note ("noteChatRefreshNeeded").
class NoteChatPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kPanelWidth = 320;

    NoteChatPanel(const ChatUiContext& context, ChatWindowOpener* windowOpener, QWidget* parent = nullptr);

    // Shows this chat (a different chat builds a fresh view); the note is handed to the composer as context.
    void setChat(const ChatPtr& chat, const std::optional<NoteContextItem>& selectedNote);
    ChatPtr chat() const { return m_chat; }
    PopOutChatView* chatView() const { return m_view; }
    QToolButton* popOutButton() const { return m_popOut; }
    QToolButton* newChatButton() const { return m_newChat; }
    QWidget* headerDivider() const { return m_divider; }

    void popOut();
    void requestNewChat();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ChatUiContext m_context;
    ChatWindowOpener* m_windowOpener = nullptr;
    ChatPtr m_chat;
    std::optional<NoteContextItem> m_note;
    QPointer<PopOutChatView> m_view;
    QVBoxLayout* m_layout = nullptr;
    QToolButton* m_popOut = nullptr;
    QToolButton* m_newChat = nullptr;
    QWidget* m_divider = nullptr;
};
