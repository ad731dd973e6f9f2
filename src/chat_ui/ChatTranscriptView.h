#pragma once

#include "chat/Chat.h"
#include "ui/ThemeOption.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QUuid>

#include <algorithm>

class AILoadingView;
class MessageView;
class QVBoxLayout;
class Scheduler;

// The scrolling list of a chat's visible messages, one row per message, with a thinking row while an answer
// is pending. A chat whose messages are still in its file is read on a worker, with a loading row meanwhile.
// Rows are built lazily: the newest messages first, older ones as the user scrolls up, so a long chat opens
// quickly. A change of one message re-lays out only its own row, at most ten times a second however many
// tokens arrived.
class ChatTranscriptView : public QScrollArea
{
    Q_OBJECT

public:
    static constexpr int kBatch = 30;
    static constexpr qint64 kFlushIntervalMs = 100;
    // The widest the column of messages and the message box below it get: in a wide window an answer's lines
    // stay a comfortable length to read, and the column stays in the middle.
    static constexpr int kReadingWidth = 760;
    // The room on each side of that column centred in `width`, never less than `least`.
    static int readingSide(int width, int least) { return std::max(least, (width - kReadingWidth) / 2); }

    ChatTranscriptView(Scheduler& scheduler, QWidget* parent = nullptr);

    void setChat(const ChatPtr& chat);
    ChatPtr chat() const { return m_chat; }
    void setLoading(bool loading);
    bool isLoading() const;
    // The row saying that the messages are being read from the file; null when they are in.
    QWidget* readingRow() const { return m_readingRow; }

    // The rows built so far, oldest first.
    QList<MessageView*> messageViews() const;
    MessageView* viewFor(const QUuid& messageId) const { return m_views.value(messageId); }
    int builtCount() const { return int(m_views.size()); }
    // Builds the next batch of older rows; returns how many were added.
    int loadOlder();
    void scrollToBottom();
    // Applies pending row updates now (they are otherwise applied on the next turn of the event loop).
    void flushPendingUpdates();

Q_SIGNALS:
    // After the rows changed (for tests and benchmarks).
    void rowsUpdated();
    // Rows were added, or a part of a row that takes the keyboard came or went.
    void tabStopsChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void onMessageChanged(int index);
    void onMessageAppended(int index);
    QList<int> visibleIndexes() const;
    // Where the next newest message row goes in the layout.
    int endOfRows() const;
    MessageView* makeRow(const Message& message);

    Scheduler& m_scheduler;
    ChatPtr m_chat;
    QWidget* m_content = nullptr;
    // The Markdown theme of every row.
    ThemeOption m_themeOption = ThemeOption::docC();
    QVBoxLayout* m_rows = nullptr;
    QHash<QUuid, MessageView*> m_views;
    // Index in the chat of the oldest built row; rows are built from there to the end.
    int m_firstBuilt = 0;
    QPointer<AILoadingView> m_loadingRow;
    QPointer<QWidget> m_readingRow;
    QSet<QUuid> m_pending;
    bool m_flushQueued = false;
    QElapsedTimer m_sinceFlush;
    bool m_stickToBottom = true;
    QList<QMetaObject::Connection> m_connections;
};
