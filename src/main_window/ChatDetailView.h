#pragma once

#include "chat/Chat.h"

#include <QWidget>

#include <functional>

class ChatWindowOpener;
class ColumnHeader;
class QToolButton;

// The detail column of the chats section: the given chat's transcript and composer under a header with the
// chat's name and a "Pop Out" button, or "Select a chat" when no chat is given. The host builds a new pane
// when the selected chat changes.
class ChatDetailView : public QWidget
{
    Q_OBJECT

public:
    // Builds the transcript view of a chat.
    using ChatViewFactory = std::function<QWidget*(const ChatPtr& chat)>;

    ChatDetailView(ChatPtr chat, ChatWindowOpener* windowOpener, const ChatViewFactory& chatView,
                   QWidget* parent = nullptr);

    ChatPtr chat() const { return m_chat; }
    QString title() const;
    QToolButton* popOutButton() const { return m_popOut; }
    QWidget* chatView() const { return m_chatView; }
    // Gives the keyboard to the chat view's message box.
    void takeKeyboard();

protected:
    void showEvent(QShowEvent* event) override;

private:
    ChatPtr m_chat;
    ChatWindowOpener* m_windowOpener;
    ColumnHeader* m_header = nullptr;
    QToolButton* m_popOut = nullptr;
    QWidget* m_chatView = nullptr;
    bool m_loaded = false;
};
