#include "chat_ui/ChatTranscriptView.h"

#include "chat_ui/AILoadingView.h"
#include "chat_ui/MessageView.h"

#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

ChatTranscriptView::ChatTranscriptView(Scheduler& scheduler, QWidget* parent)
    : QScrollArea(parent)
    , m_scheduler(scheduler)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setBackgroundRole(QPalette::Base);
    setAccessibleName(tr("Messages"));
    m_content = new QWidget(this);
    m_content->setBackgroundRole(QPalette::Base);
    // Opaque, with contents that stay put when it grows: following a streamed answer then blits what is
    // already drawn instead of painting every visible row again.
    m_content->setAutoFillBackground(true);
    m_content->setAttribute(Qt::WA_StaticContents);
    m_rows = new QVBoxLayout(m_content);
    m_rows->setContentsMargins(8, 8, 8, 8);
    m_rows->setSpacing(10);
    // Rows start at the top; the room a short chat leaves stays below them.
    m_rows->addStretch(1);
    setWidget(m_content);

    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        m_stickToBottom = value >= verticalScrollBar()->maximum() - 4;
        if (value <= 4 && m_chat && m_firstBuilt > 0)
            loadOlder();
    });
    // New rows grow the content; keep the newest in view when the user was at the bottom.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (m_stickToBottom)
            verticalScrollBar()->setValue(max);
    });
}

void ChatTranscriptView::resizeEvent(QResizeEvent* event)
{
    const int side = readingSide(width(), 8);
    if (m_rows->contentsMargins().left() != side)
        m_rows->setContentsMargins(side, 8, side, 8);
    QScrollArea::resizeEvent(event);
}

void ChatTranscriptView::setChat(const ChatPtr& chat)
{
    for (const QMetaObject::Connection& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_chat = chat;
    if (m_chat) {
        Chat* raw = m_chat.get();
        m_connections = {
            connect(raw, &Chat::messageChanged, this, &ChatTranscriptView::onMessageChanged),
            connect(raw, &Chat::messageAppended, this, &ChatTranscriptView::onMessageAppended),
            connect(raw, &Chat::messageRemoved, this, &ChatTranscriptView::rebuild),
            connect(raw, &Chat::messagesReset, this, &ChatTranscriptView::rebuild),
            // The read's own reset rebuilt the rows already, unless the messages were read at once meanwhile.
            connect(raw, &Chat::backgroundReadFinished, this,
                    [this] {
                        if (m_readingRow)
                            rebuild();
                    }),
        };
        if (!m_chat->messagesLoaded())
            m_chat->readMessagesInBackground();
    }
    rebuild();
}

QList<int> ChatTranscriptView::visibleIndexes() const
{
    QList<int> indexes;
    if (!m_chat || !m_chat->messagesLoaded())
        return indexes;
    const QList<Message>& messages = m_chat->messages();
    for (int i = 0; i < messages.size(); ++i) {
        if (messages.at(i).isVisible)
            indexes.append(i);
    }
    return indexes;
}

MessageView* ChatTranscriptView::makeRow(const Message& message)
{
    auto* view = new MessageView(message, m_content, m_themeOption);
    connect(view, &MessageView::tabStopsChanged, this, &ChatTranscriptView::tabStopsChanged);
    m_views.insert(message.id, view);
    return view;
}

QList<MessageView*> ChatTranscriptView::messageViews() const
{
    QList<MessageView*> views;
    for (int i = 0; i < m_rows->count(); ++i) {
        if (auto* view = qobject_cast<MessageView*>(m_rows->itemAt(i)->widget()))
            views.append(view);
    }
    return views;
}

void ChatTranscriptView::rebuild()
{
    m_content->setUpdatesEnabled(false);
    for (MessageView* view : std::as_const(m_views)) {
        m_rows->removeWidget(view);
        delete view;
    }
    m_views.clear();
    m_pending.clear();
    m_stickToBottom = true;
    const bool reading = m_chat && !m_chat->messagesLoaded();
    if (reading && !m_readingRow) {
        auto* row = new QLabel(tr("Loading messages..."), m_content);
        row->setAlignment(Qt::AlignCenter);
        row->setForegroundRole(QPalette::PlaceholderText);
        row->setAccessibleName(row->text());
        m_readingRow = row;
        m_rows->insertWidget(0, row);
    } else if (!reading && m_readingRow) {
        m_rows->removeWidget(m_readingRow);
        delete m_readingRow;
    }
    const QList<int> indexes = visibleIndexes();
    const int start = std::max(0, int(indexes.size()) - kBatch);
    m_firstBuilt = indexes.isEmpty() ? 0 : indexes.at(start);
    // From the top, before the thinking row if there is one and the stretch.
    int position = 0;
    for (int k = start; k < indexes.size(); ++k)
        m_rows->insertWidget(position++, makeRow(m_chat->messages().at(indexes.at(k))));
    m_content->setUpdatesEnabled(true);
    Q_EMIT tabStopsChanged();
    Q_EMIT rowsUpdated();
}

int ChatTranscriptView::loadOlder()
{
    if (!m_chat || m_firstBuilt <= 0)
        return 0;
    const QList<Message>& messages = m_chat->messages();
    QList<int> older;
    for (int i = std::min(m_firstBuilt, int(messages.size())) - 1; i >= 0 && older.size() < kBatch; --i) {
        if (messages.at(i).isVisible)
            older.prepend(i);
    }
    m_firstBuilt = older.isEmpty() ? 0 : older.first();
    if (older.isEmpty())
        return 0;
    // Keep what the user looks at in place while rows appear above it.
    const int fromBottom = verticalScrollBar()->maximum() - verticalScrollBar()->value();
    int position = 0;
    for (int index : std::as_const(older))
        m_rows->insertWidget(position++, makeRow(messages.at(index)));
    m_content->adjustSize();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum() - fromBottom);
    Q_EMIT tabStopsChanged();
    Q_EMIT rowsUpdated();
    return int(older.size());
}

void ChatTranscriptView::onMessageChanged(int index)
{
    if (!m_chat || index < 0 || index >= m_chat->messages().size())
        return;
    const Message& message = m_chat->messages().at(index);
    if (!m_views.contains(message.id)) {
        // A message that became visible, or one above the built rows: only the former needs a row.
        if (message.isVisible && index >= m_firstBuilt)
            rebuild();
        return;
    }
    m_pending.insert(message.id);
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    // Frame pacing, not application logic: a fast stream is drawn at most ten times a second, so the
    // cost of a row's re-layout is shared by every token that arrived in between.
    const qint64 sinceLast = m_sinceFlush.isValid() ? m_sinceFlush.elapsed() : kFlushIntervalMs;
    QTimer::singleShot(std::max<qint64>(0, kFlushIntervalMs - sinceLast), this,
                       &ChatTranscriptView::flushPendingUpdates);
}

void ChatTranscriptView::flushPendingUpdates()
{
    m_flushQueued = false;
    m_sinceFlush.start();
    if (!m_chat)
        return;
    const QSet<QUuid> pending = std::exchange(m_pending, {});
    for (const QUuid& id : pending) {
        MessageView* view = m_views.value(id);
        const std::optional<Message> message = m_chat->message(id);
        if (!view || !message)
            continue;
        if (!message->isVisible) {
            rebuild();
            return;
        }
        view->setMessage(*message);
    }
    if (!pending.isEmpty())
        Q_EMIT rowsUpdated();
}

void ChatTranscriptView::onMessageAppended(int index)
{
    if (!m_chat || index < 0 || index >= m_chat->messages().size())
        return;
    const Message& message = m_chat->messages().at(index);
    if (!message.isVisible || m_views.contains(message.id))
        return;
    m_rows->insertWidget(endOfRows(), makeRow(message));
    m_stickToBottom = true;
    scrollToBottom();
    Q_EMIT tabStopsChanged();
    Q_EMIT rowsUpdated();
}

int ChatTranscriptView::endOfRows() const
{
    // The thinking row, when there is one, and the stretch come last.
    return m_loadingRow ? m_rows->indexOf(m_loadingRow) : m_rows->count() - 1;
}

bool ChatTranscriptView::isLoading() const
{
    return !m_loadingRow.isNull();
}

void ChatTranscriptView::setLoading(bool loading)
{
    if (loading == isLoading())
        return;
    if (loading) {
        const int position = endOfRows();
        m_loadingRow = new AILoadingView(m_scheduler, m_content);
        m_rows->insertWidget(position, m_loadingRow);
    } else {
        m_rows->removeWidget(m_loadingRow);
        delete m_loadingRow;
    }
}

void ChatTranscriptView::scrollToBottom()
{
    m_content->adjustSize();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
