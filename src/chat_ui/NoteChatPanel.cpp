/*
 * Builds a fixed-width side panel that shows one chat beside a note, under a header with two
 * buttons. The constructor lays out only the header and its divider; the chat view comes and goes
 * with setChat(), which also stores the chat and note that both buttons act on. Popping out hands
 * the current chat to the window opener. Asking for a new chat deletes the current one and posts a
 * notification, so the panel creates no chat itself and shows another only when setChat() is
 * called again.
 */
#include "chat_ui/NoteChatPanel.h"

#include "chat/ChatNotifications.h"
#include "chat/ChatWindowOpener.h"
#include "chat/FolderManager.h"
#include "chat_ui/ChatView.h"
#include "log/Log.h"
#include "notifications/NotificationCenter.h"
#include "scheduler/Scheduler.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

TALVO_LOGGING_CATEGORY(lcNoteChatPanel, "NoteChatPanel")

namespace {

QToolButton* headerButton(const QString& symbol, const QString& name, const QString& tip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(Icons::symbol(symbol));
    button->setIconSize(QSize(16, 16));
    // The button shows only an icon, so this name is what a screen reader has to announce as its
    // label.
    button->setAccessibleName(name);
    button->setToolTip(tip);
    return button;
}

// A strip that paints itself from the palette it has at each paint, so it follows a switch between light and
// dark: the header's faint background, or the hairline under it.
class PaintedStrip : public QWidget
{
public:
    // The function is called at every paint without a check, so it must not be empty.
    PaintedStrip(std::function<QColor(const QPalette&)> colour, QWidget* parent)
        : QWidget(parent)
        , m_colour(std::move(colour))
    {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_colour(palette()));
    }

private:
    std::function<QColor(const QPalette&)> m_colour;
};

} // namespace

NoteChatPanel::NoteChatPanel(const ChatUiContext& context, ChatWindowOpener* windowOpener, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_windowOpener(windowOpener)
{
    // The width includes the one-pixel border column, which leaves kPanelWidth - 1 for the header
    // and the chat.
    setFixedWidth(kPanelWidth);
    m_layout = new QVBoxLayout(this);
    // The first column is the border line that sets the panel off from the note (painted below).
    m_layout->setContentsMargins(1, 0, 0, 0);
    m_layout->setSpacing(0);
    auto* header = new PaintedStrip(
        [](const QPalette& palette) { return Theme::withAlpha(Theme::windowBackground(palette), 0.3); },
        this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 8, 12, 8);
    auto* title = new QLabel(tr("Chat"), header);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    row->addWidget(title);
    row->addStretch(1);
    m_popOut = headerButton(QStringLiteral("rectangle.on.rectangle"), tr("Pop Out Chat"), tr("Pop Out Chat"),
                            header);
    connect(m_popOut, &QToolButton::clicked, this, &NoteChatPanel::popOut);
    row->addWidget(m_popOut);
    row->addSpacing(8);
    m_newChat = headerButton(QStringLiteral("plus.bubble"), tr("New Chat"), tr("Create New Chat"), header);
    connect(m_newChat, &QToolButton::clicked, this, &NoteChatPanel::requestNewChat);
    row->addWidget(m_newChat);
    m_layout->addWidget(header);
    // A hairline in the separator colour, faint in light and dark alike (a plain line would take the text
    // colour, bright in dark).
    m_divider = new PaintedStrip([](const QPalette& palette) { return Theme::separator(palette); }, this);
    m_divider->setObjectName(QStringLiteral("headerDivider"));
    m_divider->setFixedHeight(1);
    m_layout->addWidget(m_divider);
}

void NoteChatPanel::setChat(const ChatPtr& chat, const std::optional<NoteContextItem>& selectedNote)
{
    // Stored before the early return, so requestNewChat() works with the latest note even when the
    // same chat keeps its view.
    m_note = selectedNote;
    if (chat == m_chat && m_view)
        return;
    m_chat = chat;
    // Deleting the old view also takes it out of the layout, so two chat views never share the
    // panel.
    delete m_view;
    if (!chat)
        return;
    m_view = new PopOutChatView(chat, m_context, selectedNote, this);
    m_view->setObjectName(QStringLiteral("NoteChatPanel-") + chat->id());
    // The stretch of 1 gives the chat all the height that the header and divider leave.
    m_layout->addWidget(m_view, 1);
}

void NoteChatPanel::popOut()
{
    if (m_windowOpener && m_chat)
        m_windowOpener->openChatWindow(m_chat);
}

void NoteChatPanel::requestNewChat()
{
    if (!m_note) {
        Log::console(lcNoteChatPanel(), QStringLiteral("Error: No selected note found"));
        return;
    }
    // Copied out because the notification is posted from a callback, by which time m_note may hold
    // another note.
    const QString noteId = m_note->id;
    const QString noteTitle = m_note->title;
    if (m_chat && m_context.folderManager)
        m_context.folderManager->deleteChat(m_chat);
    // Whether the deletion worked is read from the chat itself after the call. On failure nothing
    // is posted, and m_chat and its view stay as they were.
    if (m_chat && !m_chat->isDeleted() && m_context.folderManager) {
        // Its file stays, and so does the chat: a second chat beside it would hide it from the note.
        Log::console(lcNoteChatPanel(), QStringLiteral("Could not delete current chat: ") + m_chat->id());
        auto* box = new QMessageBox(QMessageBox::Warning, tr("Chat Not Deleted"), tr("Chat Not Deleted"),
                                    QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("chatNotDeletedAlert"));
        box->setInformativeText(tr("This chat could not be deleted, so it stays beside the note. Nothing in "
                                   "it was lost."));
        box->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns at once instead of waiting for the answer, so the box must be on the heap
        // and delete itself when closed.
        box->open();
        return;
    }
    if (m_chat)
        Log::console(lcNoteChatPanel(), QStringLiteral("Deleted current chat: ") + m_chat->id());
    NotificationCenter* center = &m_context.notifications;
    // The callback captures the notification center and the two strings, not the panel's members.
    m_context.scheduler.after(0, this, [center, noteId, noteTitle] {
        center->post(ChatNotifications::noteChatRefreshNeeded, {{QStringLiteral("noteId"), noteId},
                                                                {QStringLiteral("noteTitle"), noteTitle},
                                                                {QStringLiteral("forceNewChat"), true}});
    });
    Log::console(lcNoteChatPanel(), QStringLiteral("Requested new chat creation for note: ") + noteId);
}

void NoteChatPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const double opacity = Theme::isDark(palette()) ? 0.3 : 0.2;
    // Fills only the column at x = 0, which the layout's left margin of 1 keeps free of child
    // widgets. The grey is a little stronger on dark palettes, 0.3 against 0.2.
    painter.fillRect(QRect(0, 0, 1, height()),
                     Theme::withAlpha(Theme::named(Theme::Named::Gray, palette()), opacity));
}
