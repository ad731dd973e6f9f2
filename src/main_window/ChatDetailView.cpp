#include "main_window/ChatDetailView.h"

#include "chat/ChatWindowOpener.h"
#include "main_window/ColumnHeader.h"
#include "ui/Theme.h"

#include <QFrame>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

ChatDetailView::ChatDetailView(ChatPtr chat, ChatWindowOpener* windowOpener, const ChatViewFactory& chatView,
                               QWidget* parent)
    : QWidget(parent)
    , m_chat(std::move(chat))
    , m_windowOpener(windowOpener)
{
    // The chat's own name is shown as it is, never translated.
    m_header = new ColumnHeader(m_chat ? m_chat->name() : tr("Chat"), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    auto* divider = ColumnHeader::divider(this);
    layout->addWidget(divider);

    if (!m_chat) {
        setAccessibleName(tr("Chat"));
        auto* placeholder = new QLabel(tr("Select a chat"), this);
        placeholder->setAlignment(Qt::AlignCenter);
        QPalette palette = placeholder->palette();
        palette.setColor(QPalette::WindowText, Theme::secondaryText(palette));
        placeholder->setPalette(palette);
        layout->addWidget(placeholder, 1);
        return;
    }
    setAccessibleName(tr("Chat %1").arg(m_chat->name()));
    m_popOut = m_header->addButton(QStringLiteral("rectangle.on.rectangle"), tr("Pop Out"));
    connect(m_popOut, &QToolButton::clicked, this, [this] {
        if (m_windowOpener)
            m_windowOpener->openChatWindow(m_chat);
    });
    connect(m_chat.get(), &Chat::nameChanged, this, [this] { m_header->setTitle(m_chat->name()); });
    m_chatView = chatView ? chatView(m_chat) : nullptr;
    if (!m_chatView)
        m_chatView = new QWidget(this);
    m_chatView->setObjectName(QStringLiteral("ChatView-") + m_chat->id());
    layout->addWidget(m_chatView, 1);
}

void ChatDetailView::takeKeyboard()
{
    // The chat view is built elsewhere; it says itself where its keyboard goes.
    if (m_chatView && m_chatView->metaObject()->indexOfMethod("takeKeyboard()") >= 0)
        QMetaObject::invokeMethod(m_chatView, "takeKeyboard");
}

QString ChatDetailView::title() const
{
    return m_header->title();
}

void ChatDetailView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Loads the stored messages once, when the chat comes on screen with none in memory.
    if (m_chat && !m_loaded) {
        m_loaded = true;
        // A listed chat's file may be tens of megabytes: it is read on a worker.
        m_chat->readMessagesInBackground(this, [this] {
            if (m_chat->messages().isEmpty())
                m_chat->refreshMessages(true);
        });
    }
}
