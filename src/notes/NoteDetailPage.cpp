/*
 * Lays out a toolbar above a note column, an optional line and a chat column, and keeps the chat
 * column's contents in step with the chat model. NoteChatColumns controls the columns' widths and
 * visibility; its changed signal and the model's signals lead to refreshChat(), which chooses
 * between panel and placeholder and then emits chatRefreshed for the owner. The constructor does
 * not refresh, so the owner calls refreshChat() once its own connections are made.
 */
#include "notes/NoteDetailPage.h"

#include "chat/FolderManager.h"
#include "chat/NoteChatViewModel.h"
#include "notes/NoteChatColumns.h"
#include "ui/Icons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// What stands in the chat column while the note has no chat yet: the text background at half strength.
class ChatPlaceholder : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QColor fill = palette().color(QPalette::Base);
        fill.setAlphaF(0.5f);
        QPainter(this).fillRect(rect(), fill);
    }
};

} // namespace

NoteDetailPage::NoteDetailPage(NoteChatViewModel& chatModel, ChatPanelFactory chatPanelFactory,
                               Options options, QWidget* parent)
    : QWidget(parent)
    , m_chatModel(chatModel)
    , m_chatPanelFactory(std::move(chatPanelFactory))
{
    auto* pageLayout = new QVBoxLayout(this);
    pageLayout->setContentsMargins(0, options.topMargin, 0, 0);
    pageLayout->setSpacing(0);

    // The toolbar spans both columns, so its toggle stays when the chat takes the note's place.
    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(12, 0, 12, 0);
    toolbar->addStretch(1);
    m_chatToggle = new QToolButton(this);
    m_chatToggle->setAutoRaise(true);
    m_chatToggle->setCheckable(true);
    m_chatToggle->setIcon(Icons::symbol(QStringLiteral("sidebar.right")));
    m_chatToggle->setAccessibleName(tr("Chat panel"));
    toolbar->addWidget(m_chatToggle);
    if (options.helpButton) {
        m_helpButton = new QToolButton(this);
        m_helpButton->setAutoRaise(true);
        m_helpButton->setIcon(Icons::symbol(QStringLiteral("questionmark.circle")));
        m_helpButton->setToolTip(tr("Markdown Help"));
        m_helpButton->setAccessibleName(tr("Markdown Help"));
        toolbar->addWidget(m_helpButton);
    }
    pageLayout->addLayout(toolbar);

    auto* columns = new QHBoxLayout;
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    m_noteColumn = new QWidget(this);
    m_noteLayout = new QVBoxLayout(m_noteColumn);
    m_noteLayout->setContentsMargins(0, 0, 0, 0);
    m_noteLayout->setSpacing(0);
    columns->addWidget(m_noteColumn, 1);

    if (options.divider) {
        m_divider = new QFrame(this);
        m_divider->setFrameShape(QFrame::VLine);
        m_divider->setFrameShadow(QFrame::Plain);
        // Hidden at first, like the chat area below, to match the state NoteChatColumns starts
        // from: note shown, chat not.
        m_divider->hide();
        columns->addWidget(m_divider);
    }
    m_chatArea = new QWidget(this);
    m_chatArea->setAccessibleName(tr("Chat"));
    m_chatArea->setFixedWidth(NoteChatColumns::chatWidth);
    auto* chatLayout = new QVBoxLayout(m_chatArea);
    chatLayout->setContentsMargins(0, 0, 0, 0);
    m_chatPlaceholder = new ChatPlaceholder(m_chatArea);
    m_chatPlaceholder->setObjectName(QStringLiteral("chatPlaceholder"));
    m_chatPlaceholder->setFixedWidth(placeholderWidth);
    // Aligned left, the placeholder keeps its 300 at the edge of the 320 column, with 20 free
    // beside it, and stays there when the chat has the whole page.
    chatLayout->addWidget(m_chatPlaceholder, 1, Qt::AlignLeft);
    m_chatArea->hide();
    // The stretch does nothing while the width is held at 320; once NoteChatColumns lifts that
    // limit on a narrow page, it lets the chat fill the note's place.
    columns->addWidget(m_chatArea, 1);
    pageLayout->addLayout(columns, 1);
    // Made after the widgets it keeps references to; the page is its parent and deletes it.
    m_columns = new NoteChatColumns(*this, *m_noteColumn, *m_chatArea, m_divider, *m_chatToggle, m_chatModel);

    // `clicked` comes from a press, not from the setChecked() in update(), so setting the toggle
    // there does not start another round.
    connect(m_chatToggle, &QToolButton::clicked, m_columns, &NoteChatColumns::toggle);
    connect(m_columns, &NoteChatColumns::changed, this, &NoteDetailPage::refreshChat);
    connect(&m_chatModel, &NoteChatViewModel::chatChanged, this, &NoteDetailPage::refreshChat);
    connect(&m_chatModel, &NoteChatViewModel::isTransitioningChanged, this, &NoteDetailPage::refreshChat);
}

void NoteDetailPage::refreshChat()
{
    const bool visible = m_columns->showsChat();
    m_chatToggle->setToolTip(visible ? tr("Hide chat panel") : tr("Show chat panel"));
    if (visible && !m_chatPanel && m_chatPanelFactory) {
        m_chatPanel = m_chatPanelFactory(m_chatModel, m_chatArea);
        if (m_chatPanel)
            m_chatArea->layout()->addWidget(m_chatPanel);
    }
    // Until the note has a chat, the placeholder stands in the panel's place.
    const bool hasChat = m_chatModel.chat() != nullptr;
    // The panel is hidden rather than deleted while there is no chat, so the next chat finds it
    // already built.
    if (m_chatPanel)
        m_chatPanel->setVisible(hasChat);
    m_chatPlaceholder->setVisible(!hasChat);
    Q_EMIT chatRefreshed();
}

// `view` must have no layout yet, since a widget takes only one. The stack and `emptyHint` come to
// belong to `view`, so the caller deletes neither.
QStackedWidget* NoteDetailPage::fillWithPages(QWidget* view, QLabel* emptyHint)
{
    view->setBackgroundRole(QPalette::Base);
    view->setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* pages = new QStackedWidget(view);
    outer->addWidget(pages);
    emptyHint->setParent(pages);
    emptyHint->setAlignment(Qt::AlignCenter);
    // Added first, so it is page 0 and the current one until the caller switches; NoteDetailView
    // goes back to it by that index.
    pages->addWidget(emptyHint);
    return pages;
}
