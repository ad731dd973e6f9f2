#include "chat_ui/ChatWindowController.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

ChatWindowController::ChatWindowController(ChatPtr chat, WindowManager*, FolderManager*, QObject* parent)
    : QObject(parent)
    , m_chat(std::move(chat))
    , m_window(new QWidget(nullptr, Qt::Window))
{
    m_window->setAttribute(Qt::WA_DeleteOnClose);
    m_window->setWindowTitle(m_chat ? m_chat->name() : tr("Chat"));
    m_window->resize(450, 520);
    auto* layout = new QVBoxLayout(m_window);
    auto* label = new QLabel(tr("Chat window: the chat view is not part of this version yet."), m_window);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

ChatWindowController::~ChatWindowController()
{
    delete m_window;
}

void ChatWindowController::showWindow()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void ChatWindowController::close()
{
    if (m_window)
        m_window->close();
}
