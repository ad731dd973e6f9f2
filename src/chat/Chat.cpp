/*
 * Holds one conversation in memory and keeps it in step with its file. A chat listed from a
 * summary starts without messages; the first use that needs them reads the file, at once or on a
 * worker, and both ways end in takeStoredMessages. From then on m_messagesLoaded says that memory
 * is the list to trust over the file. Edits of the list emit a fine signal and then
 * messagesChanged. Delayed saves share one timer, which hands the chat to the storage when it
 * fires, and a deleted chat starts no new ones.
 */
#include "chat/Chat.h"

#include "chat/ChatFileWriter.h"
#include "chat/ChatNotifications.h"
#include "chat/ChatStorage.h"
#include "defaults/UserDefaults.h"
#include "log/Log.h"
#include "scheduler/Scheduler.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QThread>
#include <QtConcurrent>
#include <utility>

#include <algorithm>
#include <cmath>

TALVO_LOGGING_CATEGORY(lcChat, "Chat")

ChatPtr Chat::create(const QString& name, const QString& modelName, const QList<Message>& messages,
                     const QDateTime& date, const std::optional<QString>& associatedNoteId,
                     const std::optional<QString>& associatedMeetingNoteId)
{
    ChatPtr chat(new Chat);
    chat->m_id = uuidString(QUuid::createUuid());
    chat->m_name = name;
    chat->m_modelName = modelName;
    chat->m_chatTypeModelName = modelName;
    chat->m_messages = messages;
    chat->m_createdAt = date;
    chat->m_updatedAt = date;
    chat->m_associatedNoteId = associatedNoteId;
    chat->m_associatedMeetingNoteId = associatedMeetingNoteId;
    return chat;
}

ChatPtr Chat::fromStored(const ChatData& data, const QDateTime& createdAt, const QString& sourcePath)
{
    ChatPtr chat(new Chat);
    chat->m_id = data.id;
    chat->m_name = data.name;
    chat->m_modelName = data.modelName;
    chat->m_chatTypeModelName = data.modelName;
    // The messages come with the data, so m_messagesLoaded keeps its default of true and
    // messages() does not go back to the file.
    chat->m_messages = data.messages;
    chat->m_createdAt = createdAt;
    chat->m_updatedAt = createdAt;
    chat->m_associatedNoteId = data.associatedNoteId;
    chat->m_associatedMeetingNoteId = data.associatedMeetingNoteId;
    chat->m_sourcePath = sourcePath;
    return chat;
}

ChatPtr Chat::fromSummary(const ChatSummary& summary, const QDateTime& createdAt, const QString& sourcePath)
{
    ChatPtr chat(new Chat);
    chat->m_id = summary.id;
    chat->m_name = summary.name;
    chat->m_modelName = summary.modelName;
    chat->m_chatTypeModelName = summary.modelName;
    // Makes the first call of messages() read the file; until then the empty list in memory means
    // "not read", not "no messages".
    chat->m_messagesLoaded = false;
    chat->m_createdAt = createdAt;
    chat->m_updatedAt = createdAt;
    chat->m_associatedNoteId = summary.associatedNoteId;
    chat->m_associatedMeetingNoteId = summary.associatedMeetingNoteId;
    chat->m_sourcePath = sourcePath;
    // Kept for adoptStoredFields, which compares each field with its listed value to tell whether
    // it was changed in memory before the file was read.
    chat->m_listed = Listed{summary.name, summary.modelName, summary.associatedNoteId,
                            summary.associatedMeetingNoteId, createdAt};
    return chat;
}

// Merges the file's fields into a listed chat, field by field. Listed as "A" with "C" in the file,
// the name becomes "C"; had it been renamed to "B" in memory meanwhile, it stays "B". A chat that
// was not made from a summary has no listed values and is left alone.
void Chat::adoptStoredFields(const ChatData& stored) const
{
    if (!m_listed)
        return;
    // The listed values are taken out before any signal is emitted, so a slot that leads back here
    // finds nothing and the merge happens once.
    const Listed listed = *std::exchange(m_listed, std::nullopt);
    // Reading on first use starts from the const messages(), yet the merge writes members that are
    // not mutable and emits signals. The cast is allowed because the factories create the chat as
    // a non-const object.
    auto* self = const_cast<Chat*>(this);
    if (m_name == listed.name && stored.name != m_name) {
        self->m_name = stored.name;
        Q_EMIT self->nameChanged();
    }
    if (m_modelName == listed.modelName && stored.modelName != m_modelName) {
        self->m_modelName = stored.modelName;
        self->m_chatTypeModelName = stored.modelName;
        Q_EMIT self->modelNameChanged();
    }
    if (m_associatedNoteId == listed.associatedNoteId)
        self->m_associatedNoteId = stored.associatedNoteId;
    if (m_associatedMeetingNoteId == listed.associatedMeetingNoteId)
        self->m_associatedMeetingNoteId = stored.associatedMeetingNoteId;
    // A file that gives no creation time leaves the listed one in place.
    if (stored.createdAt && m_createdAt == listed.createdAt)
        self->setCreatedAt(*stored.createdAt);
}

void Chat::loadStoredMessages() const
{
    // Set first: whatever happens below, the chat is not read again behind the caller's back.
    m_messagesLoaded = true;
    // The list itself is not announced here: whoever called messages() gets it as the return
    // value. Only changed fields emit their signals.
    takeStoredMessages(ChatStorage::loadChatData(m_id, m_sourcePath));
}

// Three outcomes: stored data fills the messages and fields; a successful read without data gives
// an empty list and no damage mark; an error leaves the list in memory as it is and marks the file
// as damaged.
void Chat::takeStoredMessages(const Result<std::optional<ChatData>>& stored) const
{
    m_messagesLoaded = true;
    const Result<QList<Message>> loaded =
        stored ? Result<QList<Message>>(*stored ? (*stored)->messages : QList<Message>())
               : Result<QList<Message>>(std::unexpected(stored.error()));
    if (stored && *stored) {
        // Set before the fields are adopted, because adopting emits signals and a slot may ask for
        // the messages.
        m_messages = (*stored)->messages;
        adoptStoredFields(**stored);
    }
    if (!loaded) {
        // Saving now would replace the file with what memory holds; the writer keeps the file aside first.
        m_storedFileDamaged = true;
        Log::warning(lcChat(),
                     QStringLiteral("[Chat] Could not read the stored messages of chat %1, leaving its "
                                    "file as it is: %2")
                         .arg(m_id, loaded.error().message));
        return;
    }
    m_messages = *loaded;
}

void Chat::readMessagesInBackground(QObject* context, std::function<void()> then)
{
    if (m_messagesLoaded) {
        if (then)
            then();
        return;
    }
    // Connected before the check for a running read, so a second caller joins that read instead of
    // starting another. The connection fires once and goes away with its context object.
    if (then)
        connect(this, &Chat::backgroundReadFinished, context ? context : this, std::move(then),
                Qt::SingleShotConnection);
    if (m_readingInBackground)
        return;
    m_readingInBackground = true;
    using Stored = Result<std::optional<ChatData>>;
    auto* watcher = new QFutureWatcher<Stored>(this);
    // With the chat as context the handler runs on the chat's thread, so the members are touched
    // only there and not by the worker.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const Stored stored = watcher->future().takeResult();
        watcher->deleteLater();
        m_readingInBackground = false;
        // Read at once meanwhile, or replaced: memory is as new as the file or newer.
        if (!m_messagesLoaded) {
            takeStoredMessages(stored);
            Q_EMIT messagesReset();
            Q_EMIT messagesChanged();
        }
        // Emitted even when the worker's result was dropped, since the callers waiting with `then`
        // still have to be called; the messages are in memory either way.
        Q_EMIT backgroundReadFinished();
    });
    // The future is set after the connection so that a quick read cannot finish unheard. The
    // worker gets copies of the id and path and never touches the chat itself.
    watcher->setFuture(QtConcurrent::run(
        [id = m_id, source = m_sourcePath] { return ChatStorage::loadChatData(id, source); }));
}

void Chat::markDeleted()
{
    if (m_isDeleted)
        return;
    m_isDeleted = true;
    // The timer's callback does not look at m_isDeleted, so a save still waiting has to be
    // cancelled here; the flag makes ensureSaved refuse later ones.
    if (m_saveTimer) {
        Scheduler::shared().cancel(m_saveTimer);
        m_saveTimer = 0;
    }
    Q_EMIT isDeletedChanged();
}

// Lifts the block on saving. A save cancelled by markDeleted is not put back; the next ensureSaved
// starts a new one.
void Chat::unmarkDeleted()
{
    if (!m_isDeleted)
        return;
    m_isDeleted = false;
    Q_EMIT isDeletedChanged();
}

// Announces a real change only, which keeps two-way bindings from looping, and schedules no save.
// The setters of the model name and the creation time work the same way.
void Chat::setName(const QString& name)
{
    if (m_name == name)
        return;
    m_name = name;
    Q_EMIT nameChanged();
}

void Chat::setModelName(const QString& modelName)
{
    if (m_modelName == modelName)
        return;
    m_modelName = modelName;
    Q_EMIT modelNameChanged();
}

void Chat::setCreatedAt(const QDateTime& createdAt)
{
    if (m_createdAt == createdAt)
        return;
    m_createdAt = createdAt;
    Q_EMIT createdAtChanged();
}

void Chat::setAssociatedIds(const std::optional<QString>& noteId, const std::optional<QString>& meetingNoteId)
{
    m_associatedNoteId = noteId;
    m_associatedMeetingNoteId = meetingNoteId;
}

int Chat::indexOfMessage(const QUuid& id) const
{
    // Called for its effect: a listed chat reads its file before m_messages is searched directly.
    messages();
    for (int i = 0; i < m_messages.size(); ++i) {
        if (m_messages.at(i).id == id)
            return i;
    }
    return -1;
}

std::optional<Message> Chat::message(const QUuid& id) const
{
    const int index = indexOfMessage(id);
    if (index < 0)
        return std::nullopt;
    return m_messages.at(index);
}

void Chat::setMessages(const QList<Message>& messages)
{
    m_messages = messages;
    // Also tells a worker read still under way that its result is out of date, so the new list is
    // not overwritten when it ends.
    m_messagesLoaded = true;
    Q_EMIT messagesReset();
    Q_EMIT messagesChanged();
}

void Chat::replaceMessage(int index, const Message& message)
{
    // Going through messages() loads a listed chat before m_messages is indexed below. An index
    // outside the list is ignored without a signal.
    if (index < 0 || index >= messages().size())
        return;
    m_messages[index] = message;
    Q_EMIT messageChanged(index);
    Q_EMIT messagesChanged();
}

bool Chat::removeMessage(const QUuid& id)
{
    const int index = indexOfMessage(id);
    if (index < 0)
        return false;
    m_messages.removeAt(index);
    // The index is the place the message had before it was removed, which is what a view needs to
    // drop its row.
    Q_EMIT messageRemoved(index);
    Q_EMIT messagesChanged();
    return true;
}

void Chat::appendMessageDirectly(const Message& message)
{
    messages();
    m_messages.append(message);
    Q_EMIT messageAppended(int(m_messages.size()) - 1);
    Q_EMIT messagesChanged();
}

// Applies the duplicate rules in turn: the same id; the same role and text; an answer too close in
// time to the last one; a second answer to the same user message. The first rule that matches
// refuses the message, and nothing is emitted or saved.
bool Chat::addMessage(const Message& message)
{
    if (QThread::currentThread() != thread()) {
        // Appends happen on the chat's own thread, in the order they were asked for.
        QMetaObject::invokeMethod(
            this, [this, message] { addMessage(message); }, Qt::QueuedConnection);
        // False here means only "not added yet": the queued call goes through all the rules on the
        // chat's thread, and its own result is not passed back.
        return false;
    }
    messages();
    const bool isAssistant = message.role == QLatin1String("assistant");
    for (const Message& existing : std::as_const(m_messages)) {
        if (existing.id == message.id)
            return false;
    }
    // Placeholder answers are not content; a leftover one must not block the next turn's placeholder. A
    // person may well say the same thing twice ("yes", "continue"): each of their messages is their own, and
    // so is each notice shown in answer to one.
    const bool shownNotice = message.role == QLatin1String("system") && message.isVisible;
    if (!message.isPlaceholder() && message.role != QLatin1String("user") && !shownNotice) {
        for (const Message& existing : std::as_const(m_messages)) {
            if (existing.role == message.role && existing.content == message.content)
                return false;
        }
    }
    // A placeholder is no answer: a quick retry after an error must still get its own.
    if (isAssistant && !message.isPlaceholder()) {
        for (auto it = m_messages.crbegin(); it != m_messages.crend(); ++it) {
            if (it->role == QLatin1String("assistant")) {
                // Only the latest assistant message is compared, in either direction of time. With
                // that one at 10.0 s, an answer at 12.5 s is 2500 ms apart and refused, while one
                // at 13.0 s is exactly 3000 ms apart and passes.
                const qint64 apart = std::abs(it->createdAt.msecsTo(message.createdAt));
                if (apart < 3000)
                    return false;
                break;
            }
        }
    }
    // Allows one real answer per user turn, looking only behind the last user message. After
    // "user, assistant: Hello" another assistant message is refused, placeholder or not; after
    // "user, assistant: kThinkingText" it is accepted. A chat without any user message skips this
    // rule.
    if (isAssistant) {
        int lastUser = -1;
        for (int i = int(m_messages.size()) - 1; i >= 0; --i) {
            if (m_messages.at(i).role == QLatin1String("user")) {
                lastUser = i;
                break;
            }
        }
        if (lastUser >= 0) {
            for (int i = lastUser + 1; i < m_messages.size(); ++i) {
                const Message& later = m_messages.at(i);
                if (later.role == QLatin1String("assistant") && later.content != kThinkingText &&
                    later.content != kLoadingModelText)
                    return false;
            }
        }
    }
    m_messages.append(message);
    // The message is in the list before anyone hears of it, so listeners can look it up at the
    // index they are given.
    Q_EMIT messageAppended(int(m_messages.size()) - 1);
    Q_EMIT messagesChanged();
    ChatNotifications::postMessageAdded(m_id, message.idString(), int(m_messages.size()) - 1);
    ensureSaved();
    return true;
}

void Chat::sortByCreatedAt(QList<Message>& messages)
{
    std::stable_sort(messages.begin(), messages.end(),
                     [](const Message& a, const Message& b) { return a.createdAt < b.createdAt; });
}

void Chat::fetchLocalMessages(bool preserveExistingMessages)
{
    // A listed chat whose messages were never read has nothing of its own to keep.
    const QList<Message> kept = preserveExistingMessages && m_messagesLoaded ? m_messages : QList<Message>();
    const Result<std::optional<ChatData>> stored = ChatStorage::loadChatData(m_id, m_sourcePath);
    const Result<QList<Message>> loaded =
        stored ? Result<QList<Message>>(*stored ? (*stored)->messages : QList<Message>())
               : Result<QList<Message>>(std::unexpected(stored.error()));
    // Runs for both modes and before the list is set, so the file's name, model and note links are
    // in place when messagesReset goes out.
    if (stored && *stored)
        adoptStoredFields(**stored);
    if (!loaded) {
        // Saving now would replace the file with what memory holds; leave it for the user to recover.
        m_storedFileDamaged = true;
        // Counts as loaded even after a failure, so that messages() does not try the same file
        // again. The list in memory is untouched and no signal is emitted.
        m_messagesLoaded = true;
        Log::warning(lcChat(),
                     QStringLiteral("[Chat] Could not read the stored messages of chat %1, leaving its "
                                    "file as it is: %2")
                         .arg(m_id, loaded.error().message));
        return;
    }
    QList<Message> merged;
    if (preserveExistingMessages) {
        QSet<QString> seenKeys;
        QSet<QUuid> seenIds;
        // Memory goes first, so where both hold a message the copy in memory wins. If memory has
        // id 1 with a longer text than the file's id 1, the file's copy is skipped by its id. An
        // assistant text stored under another id is skipped by its key, such as "assistant:Hello".
        for (const QList<Message>* list : {&kept, &*loaded}) {
            for (const Message& message : *list) {
                const QString key = message.role + QLatin1Char(':') + message.content;
                // The person's own messages may repeat a text ("yes"), and so may the notices shown in
                // answer; only their ids tell copies apart.
                const bool byContent = message.role != QLatin1String("user") &&
                                       !(message.role == QLatin1String("system") && message.isVisible);
                if ((byContent && seenKeys.contains(key)) || seenIds.contains(message.id))
                    continue;
                seenKeys.insert(key);
                seenIds.insert(message.id);
                merged.append(message);
            }
        }
    } else {
        merged = *loaded;
    }
    sortByCreatedAt(merged);
    // Only a chat without a file, or what memory adds to the file, needs writing: an open empty chat is
    // checked every second, and its file would otherwise be rewritten each time.
    const Result<QString> path = ChatStorage::chatFilePath(m_id);
    // Compares the merged count with the file's: 6 merged against 5 stored means memory added one,
    // so a save follows; 5 against 5 leaves the file alone. A path that cannot be worked out is
    // treated like a file that does not exist.
    const bool needsWriting = merged.size() != loaded->size() || !path || !QFileInfo::exists(*path);
    setMessages(merged);
    if (needsWriting)
        ensureSaved();
}

void Chat::refreshMessages(bool preserveExistingMessages)
{
    // For a listed chat this call may itself read the file, and any messages found that way end
    // the refresh. Without preserve the check is skipped and the file always replaces memory.
    if (preserveExistingMessages && !messages().isEmpty())
        return;
    // A save of this chat on its way writes what memory handed over in place of whatever the file holds:
    // reading the file would wait for that write (a new chat's first, a page on its way to the screen
    // among the waiters) and find nothing memory lacks.
    if (preserveExistingMessages && m_messagesLoaded && ChatFileWriter::shared().isWriting(m_id))
        return;
    fetchLocalMessages(preserveExistingMessages);
}

void Chat::ensureSaved()
{
    if (m_isDeleted) {
        Log::console(lcChat(),
                     QStringLiteral("[Chat.ensureSaved] Skipping save for deleted chat id: ") + m_id);
        return;
    }
    // A waiting save is not restarted, so steady changes cannot put it off. Calls at 0, 0.03 and
    // 0.09 s give one save at 0.1 s, which covers all three because the chat is handed over only
    // when the timer fires.
    if (m_saveTimer && Scheduler::shared().isActive(m_saveTimer))
        return;
    m_saveTimer = Scheduler::shared().after(0.1, this, [this] {
        // Cleared before the hand-over, so that a change made from then on starts a timer of its
        // own.
        m_saveTimer = 0;
        ChatStorage::saveChatLater(*this);
    });
}

void Chat::flushPendingSave()
{
    if (!m_saveTimer || !Scheduler::shared().isActive(m_saveTimer))
        return;
    // Cancelled first, or the same state would be handed over a second time when the timer fires.
    // Without a waiting save the function does nothing.
    Scheduler::shared().cancel(m_saveTimer);
    m_saveTimer = 0;
    ChatStorage::saveChatLater(*this);
}

QList<Message> Chat::logSystemMessages() const
{
    QList<Message> system;
    for (const Message& message : messages()) {
        if (message.role == QLatin1String("system"))
            system.append(message);
    }
    // Only the printing depends on the verbose setting; the system messages are collected and
    // returned in any case.
    if (Log::verbose()) {
        Log::console(
            lcChat(),
            QStringLiteral("[Chat] Found %1 system messages in chat %2").arg(system.size()).arg(m_id));
        for (int i = 0; i < system.size(); ++i) {
            Log::console(lcChat(),
                         QStringLiteral("[Chat] System message %1: visible=%2, content=%3...")
                             .arg(i)
                             .arg(system.at(i).isVisible ? QStringLiteral("true") : QStringLiteral("false"),
                                  firstCharacters(system.at(i).content, 30)));
        }
    }
    return system;
}

void Chat::setReplyInProgress(const QUuid& messageId, bool inProgress)
{
    if (inProgress)
        m_repliesInProgress.insert(messageId);
    else
        m_repliesInProgress.remove(messageId);
}

ChatData Chat::snapshot() const
{
    // First, so that a listed chat has taken its file's fields before they are written.
    const QList<Message>& current = messages();
    ChatData data;
    data.associatedNoteId = m_associatedNoteId;
    data.associatedMeetingNoteId = m_associatedMeetingNoteId;
    data.id = m_id;
    data.name = m_name;
    data.modelName = m_modelName;
    // The list shares its data with the chat until one side changes, so the copy is cheap and
    // later edits in memory do not reach the snapshot.
    data.messages = current;
    data.createdAt = m_createdAt;
    return data;
}
