#pragma once

#include "chat/ChatData.h"
#include "chat/ChatIndex.h"
#include "chat/Message.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Chat;
using ChatPtr = std::shared_ptr<Chat>;

// One conversation, shared by the folder manager, the views and the chat service. Identified by its id. Lives
// on the main thread; every change happens there.
class Chat : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isDeleted READ isDeleted NOTIFY isDeletedChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString modelName READ modelName WRITE setModelName NOTIFY modelNameChanged)
    Q_PROPERTY(QDateTime createdAt READ createdAt NOTIFY createdAtChanged)
    Q_PROPERTY(QDateTime updatedAt READ updatedAt CONSTANT)

public:
    // A new chat with a fresh upper-case UUID.
    static ChatPtr create(const QString& name, const QString& modelName, const QList<Message>& messages,
                          const QDateTime& date, const std::optional<QString>& associatedNoteId = {},
                          const std::optional<QString>& associatedMeetingNoteId = {});
    // A chat read from its file.
    static ChatPtr fromStored(const ChatData& data, const QDateTime& createdAt, const QString& sourcePath);
    // A chat listed from its summary; its messages stay in its file until something asks for them.
    static ChatPtr fromSummary(const ChatSummary& summary, const QDateTime& createdAt,
                               const QString& sourcePath);

    QString id() const { return m_id; }
    bool isDeleted() const { return m_isDeleted; }
    void markDeleted();
    // The delete did not go through: the chat lives on.
    void unmarkDeleted();
    QString name() const { return m_name; }
    void setName(const QString& name);
    QString modelName() const { return m_modelName; }
    void setModelName(const QString& modelName);
    // The model given at construction; it does not follow later changes of modelName.
    QString chatTypeModelName() const { return m_chatTypeModelName; }
    QDateTime createdAt() const { return m_createdAt; }
    // Only for a chat whose file was found to hold another creation time than the one it was listed with.
    void setCreatedAt(const QDateTime& createdAt);
    QDateTime updatedAt() const { return m_updatedAt; }
    std::optional<QString> associatedNoteId() const { return m_associatedNoteId; }
    std::optional<QString> associatedMeetingNoteId() const { return m_associatedMeetingNoteId; }
    void setAssociatedIds(const std::optional<QString>& noteId, const std::optional<QString>& meetingNoteId);

    // Reads the stored messages on first use when the chat was listed without them.
    const QList<Message>& messages() const
    {
        if (!m_messagesLoaded)
            loadStoredMessages();
        return m_messages;
    }
    bool messagesLoaded() const { return m_messagesLoaded; }
    // Reads the stored messages of a listed chat on a worker, so that opening a chat of tens of megabytes
    // (attached photos) does not stop the screen, then calls `then` (at once when the messages are in
    // memory already; never once `context` is gone). Asking for messages() meanwhile reads the file at once
    // and the worker's read is dropped.
    void readMessagesInBackground(QObject* context = nullptr, std::function<void()> then = {});
    bool isReadingInBackground() const { return m_readingInBackground; }
    int indexOfMessage(const QUuid& id) const;
    std::optional<Message> message(const QUuid& id) const;
    void setMessages(const QList<Message>& messages);
    void replaceMessage(int index, const Message& message);
    bool removeMessage(const QUuid& id);
    // Appends without the duplicate rules and without announcing; the caller saves and announces.
    void appendMessageDirectly(const Message& message);

    // Adds a message unless it is a duplicate (see the rules in the .cpp); an accepted message is announced
    // with "messageUpdated" and saved shortly after. Returns whether it was added.
    bool addMessage(const Message& message);

    // Reloads the messages from the chat file. With preserve, messages in memory are kept and stored ones
    // merged in; without, the stored list replaces memory. A file that cannot be read changes nothing.
    void fetchMessages(bool preserveExistingMessages) { fetchLocalMessages(preserveExistingMessages); }
    void fetchLocalMessages(bool preserveExistingMessages);
    // Like fetchLocalMessages, but with preserve it only ever loads into an empty chat.
    void refreshMessages(bool preserveExistingMessages);

    // Saves about 0.1 s later, unless the chat is deleted by then.
    void ensureSaved();
    // Hands a pending delayed save to the writer now.
    void flushPendingSave();
    QList<Message> logSystemMessages() const;

    // Replies that are still being written into the chat; synchronisation leaves them alone.
    void setReplyInProgress(const QUuid& messageId, bool inProgress);
    bool isReplyInProgress(const QUuid& messageId) const { return m_repliesInProgress.contains(messageId); }

    // The state to write, taken on the main thread.
    ChatData snapshot() const;
    QString sourcePath() const { return m_sourcePath; }
    void setSourcePath(const QString& path) { m_sourcePath = path; }
    bool storedFileDamaged() const { return m_storedFileDamaged; }
    void setStoredFileDamaged(bool damaged) { m_storedFileDamaged = damaged; }

    // Sort oldest first, keeping the order of equal times.
    static void sortByCreatedAt(QList<Message>& messages);

Q_SIGNALS:
    void isDeletedChanged();
    void nameChanged();
    void modelNameChanged();
    void createdAtChanged();
    // Any change of the list. Views showing one row per message listen to the finer signals below instead.
    void messagesChanged();
    // One message was replaced in place (a streamed token, the final text, an error).
    void messageChanged(int index);
    void messageAppended(int index);
    void messageRemoved(int index);
    // The whole list was replaced (loaded or merged from the file).
    void messagesReset();
    // A read on a worker ended; the messages are in memory.
    void backgroundReadFinished();

private:
    Chat() = default;
    void loadStoredMessages() const;
    // What loadStoredMessages does with the file once it is read.
    void takeStoredMessages(const Result<std::optional<ChatData>>& stored) const;
    // At the first read of a listed chat's file: what memory still holds as it was listed takes the file's
    // value (the list may be older than the file); what changed in memory since stays.
    void adoptStoredFields(const ChatData& stored) const;

    // What a chat listed from its summary was listed with, until its file is first read.
    struct Listed
    {
        QString name;
        QString modelName;
        std::optional<QString> associatedNoteId;
        std::optional<QString> associatedMeetingNoteId;
        QDateTime createdAt;
    };
    mutable std::optional<Listed> m_listed;

    QString m_id;
    bool m_isDeleted = false;
    std::optional<QString> m_associatedNoteId;
    std::optional<QString> m_associatedMeetingNoteId;
    QString m_name;
    // Filled on first use for a listed chat: reading them is part of opening the chat, not of listing it.
    mutable QList<Message> m_messages;
    mutable bool m_messagesLoaded = true;
    bool m_readingInBackground = false;
    QDateTime m_createdAt;
    QDateTime m_updatedAt;
    QString m_modelName;
    QString m_chatTypeModelName;
    QSet<QUuid> m_repliesInProgress;
    QString m_sourcePath;
    mutable bool m_storedFileDamaged = false;
    quint64 m_saveTimer = 0;
};
