#pragma once

#include "chat/Chat.h"

#include <QObject>
#include <QPointer>

class FolderManager;
class QWidget;
class WindowManager;

// The pop-out chat window for one chat. Until the chat view exists it shows which chat it stands for.
class ChatWindowController : public QObject
{
    Q_OBJECT

public:
    ChatWindowController(ChatPtr chat, WindowManager* windowManager, FolderManager* folderManager,
                         QObject* parent = nullptr);
    ~ChatWindowController() override;

    QWidget* window() const { return m_window; }
    ChatPtr chat() const { return m_chat; }
    void showWindow();
    void close();

private:
    ChatPtr m_chat;
    QPointer<QWidget> m_window;
};
