/*
 * Makes a chat from a request and, when the request brings text, has it answered. The folder
 * manager adds the chat first; then come the optional window, the folders, the selection and the
 * notifications. With text, the user message is appended and saved before anything is sent,
 * because the sender is only given its id. Two scheduled steps follow: the first reports the chat
 * to the caller, the second asks for the answer. A missing manager, a failed add or a failed save
 * ends the work early and reports the error through `done`.
 */
#include "chat/ChatCreationService.h"

#include "chat/ChatMessageSender.h"
#include "chat/ChatNotifications.h"
#include "chat/ChatStorage.h"
#include "chat/ChatViewModel.h"
#include "chat/ChatWindowOpener.h"
#include "chat/Folder.h"
#include "chat/FolderManager.h"
#include "log/Log.h"
#include "scheduler/Scheduler.h"

TALVO_LOGGING_CATEGORY(lcChatCreationService, "ChatCreationService")

namespace {

void log(const QString& line)
{
    Log::console(lcChatCreationService(), line);
}

// Keeps a missing value apart from an empty one in the log: no value reads nil, an empty string
// reads Optional("").
QString describe(const std::optional<QString>& value)
{
    return value ? QStringLiteral("Optional(\"%1\")").arg(*value) : QStringLiteral("nil");
}

} // namespace

ChatCreationService::ChatCreationService(ChatMessageSender& sender, QObject* parent)
    : QObject(parent)
    , m_sender(sender)
{}

Error ChatCreationService::serviceNotConfigured()
{
    return Error{QStringLiteral("ChatCreationError"), int(ChatCreationError::serviceNotConfigured),
                 QStringLiteral("serviceNotConfigured")};
}

void ChatCreationService::createChat(const ChatCreationRequest& request,
                                     std::function<void(Result<ChatPtr>)> done)
{
    log(QStringLiteral("[ChatCreationService.createChat] Called at %1. associatedMeetingNoteId: %2")
            .arg(Scheduler::shared().now().toUTC().toString(Qt::ISODate),
                 describe(request.associatedMeetingNoteId)));
    log(QStringLiteral("ChatCreationService.createChat called - popOut: %1, name: %2")
            .arg(request.popOut ? QStringLiteral("true") : QStringLiteral("false"),
                 Log::userText(request.name)));
    log(QStringLiteral("[ChatCreationService] associatedMeetingNoteId: %1, associatedNoteId: %2")
            .arg(describe(request.associatedMeetingNoteId), describe(request.associatedNoteId)));

    FolderManager* manager = m_folderManager;
    // Checked once for the whole creation: addChatToFolder uses the manager without a check of its
    // own, so it may only be called after this one.
    if (!manager) {
        if (done)
            done(std::unexpected(serviceNotConfigured()));
        return;
    }

    // A prompt takes precedence over the requested name. A prompt of 50 characters gives its first
    // 30 and three dots; "Hi" gives "Hi...", since the dots are added at any length.
    const QString name =
        request.prompt ? firstCharacters(*request.prompt, 30) + QStringLiteral("...") : request.name;
    Result<ChatPtr> added = manager->addNewChat(name, request.modelName, request.associatedNoteId,
                                                request.associatedMeetingNoteId, !request.writeInBackground);
    if (!added) {
        if (done)
            done(added);
        return;
    }
    ChatPtr chat = *added;
    log(QStringLiteral("Chat created with ID: ") + chat->id());
    log(QStringLiteral(
            "[ChatCreationService] Chat properties: id=%1, associatedMeetingNoteId=%2, associatedNoteId=%3, "
            "name=%4")
            .arg(chat->id(), describe(chat->associatedMeetingNoteId()), describe(chat->associatedNoteId()),
                 Log::userText(chat->name())));
    // Its file is written as it is added: a second write of the same bytes would hold the caller for one
    // more flush to the disk.

    const bool useLocal = request.modelName && !request.modelName->isEmpty();
    const bool hasPrompt = request.prompt && !request.prompt->isEmpty();
    const bool hasSelection = request.selectedText && !request.selectedText->isEmpty();
    // The prompt "Shorten" with the selection "abc" gives "Shorten", a blank line, "Selected
    // Text:" and "abc". The selection alone is put under "Process this text:". With neither, the
    // text stays empty and the chat is returned without a message.
    QString text;
    if (hasPrompt && hasSelection) {
        text = *request.prompt + QStringLiteral("\n\nSelected Text:\n") + *request.selectedText;
        log(QStringLiteral("📝 Creating chat with user prompt and selected text"));
    } else if (hasPrompt) {
        text = *request.prompt;
        log(QStringLiteral("📝 Creating chat with user prompt only (%1 characters)").arg(text.size()));
        Log::userContent(lcChatCreationService(), QStringLiteral("📝 Creating chat with user prompt only: ") +
                                                      firstCharacters(text, 50) + QStringLiteral("..."));
    } else if (hasSelection) {
        text = QStringLiteral("Process this text:\n") + *request.selectedText;
        log(QStringLiteral("📝 Creating chat with default prompt and selected text"));
    }

    // Opened before the message is appended, so the window is there to follow it. Without a window
    // opener the creation goes on and only the pop-out is left out.
    if (request.popOut && m_windowOpener) {
        log(QStringLiteral("📝 Creating pop-out window before processing message"));
        m_windowOpener->openChatWindow(chat);
    }
    addChatToFolder(chat, request.folder);
    manager->setSelectedChat(chat);
    manager->selectChat(chat);
    ChatNotifications::postChatChanged(chat->id(), chat->name(), QStringLiteral("created"),
                                       request.popOut ? QStringLiteral("PopOutWindow")
                                                      : QStringLiteral("MainApp"));
    postMessageUpdates(chat);
    manager->synchronizeChat(chat);

    // Here `done` is called before createChat returns, while with text it comes about 0.1 s later;
    // callers have to cope with both.
    if (text.isEmpty()) {
        log(QStringLiteral("⚠️ No message content provided - creating empty chat"));
        if (done)
            done(chat);
        return;
    }
    Log::userContent(lcChatCreationService(), QStringLiteral("📝 Message content: ") +
                                                  firstCharacters(text, 100) + QStringLiteral("..."));
    log(QStringLiteral("📝 Sending to LLM - Using local: %1, Model: %2")
            .arg(useLocal ? QStringLiteral("true") : QStringLiteral("false"),
                 request.modelName.value_or(QStringLiteral("none"))));

    Message message = Message::make(chat->id(), QStringLiteral("user"), text,
                                    useLocal ? LLMType::Local : LLMType::Cloud, Scheduler::shared().now());
    message.imageData = request.imageData;
    // Notes sent along with an image keep the type that Message::make gave; only an image without
    // notes turns the message into an image message.
    if (request.imageData && request.notes.isEmpty())
        message.messageType = MessageType::Image;
    log(QStringLiteral("📝 Created user message with ID: ") + message.idString());
    // Appending directly skips the duplicate rules and schedules no save, so the save and the
    // notifications follow here by hand.
    chat->appendMessageDirectly(message);
    log(QStringLiteral("📝 Chat now has %1 messages").arg(chat->messages().size()));
    for (int i = 0; i < chat->messages().size(); ++i) {
        log(QStringLiteral("📝 Chat message %1: id=%2, role=%3")
                .arg(i)
                .arg(chat->messages().at(i).idString(), chat->messages().at(i).role));
    }
    // Saved at once rather than by the delayed save, because the result decides whether to go on:
    // after a failure the caller gets the error and no answer is asked for.
    if (const Result<void> saved = ChatStorage::saveChat(*chat); !saved) {
        if (done)
            done(std::unexpected(saved.error()));
        return;
    }
    log(QStringLiteral("📝 Chat saved to storage"));
    postMessageUpdates(chat);
    log(QStringLiteral("📝 Broadcast message updates"));
    log(QStringLiteral("📝 Synchronizing chat with user message ID: ") + message.idString());
    manager->synchronizeChat(chat);

    QPointer<ChatCreationService> self(this);
    const std::optional<QString> modelName = request.modelName;
    // Stays unset without notes. Otherwise it ties the text made from the notes to the user
    // message by its id, so the notes do not appear in the message's own text.
    std::optional<QVariantMap> context;
    if (!request.notes.isEmpty())
        context =
            QVariantMap{{QStringLiteral("userMessageId"), message.id.toString(QUuid::WithoutBraces)},
                        {QStringLiteral("contextMessage"), ChatViewModel::notesContextText(request.notes)}};
    // The request is only a reference and may be gone when this runs, so what the later steps need
    // is captured by value. The captured ChatPtr keeps the chat alive until they are done.
    Scheduler::shared().after(0.1, this, [self, chat, message, text, useLocal, modelName, context, done] {
        // Serves the log only: a message that is no longer in the chat is reported, but the answer
        // is still asked for.
        const bool present = chat->indexOfMessage(message.id) >= 0;
        log(QStringLiteral("📝 After synchronization, user message exists in chat: %1")
                .arg(present ? QStringLiteral("true") : QStringLiteral("false")));
        if (!present) {
            QStringList ids;
            for (const Message& m : chat->messages())
                ids.append(m.idString());
            log(QStringLiteral("⚠️ WARNING: Message with ID %1 not found in chat after synchronization!")
                    .arg(message.idString()));
            log(QStringLiteral("⚠️ Current messages in chat: [%1]").arg(ids.join(QStringLiteral(", "))));
        }
        // The answer is asked for after the caller has the chat in hand.
        Scheduler::shared().after(0, self, [self, chat, message, text, useLocal, modelName, context] {
            log(QStringLiteral("📝 Starting message processing with user message ID: ") + message.idString());
            log(QStringLiteral("📝 Before processing, user message exists in chat: %1")
                    .arg(chat->indexOfMessage(message.id) >= 0 ? QStringLiteral("true")
                                                               : QStringLiteral("false")));
            log(QStringLiteral("📝 Passing user message ID to ChatService: ") + message.idString());
            ChatSendRequest send;
            send.content = text;
            send.chat = chat;
            send.useLocalLLM = useLocal;
            send.modelName = modelName;
            // The user message is already in the chat and saved, so the sender is told not to make
            // another and gets the id of this one.
            send.skipUserMessageCreation = true;
            send.userMessageId = message.id;
            send.imageData = message.imageData;
            send.context = context;
            self->m_sender.send(send);
            log(QStringLiteral("✅ Message sent to LLM for processing"));
        });
        if (done)
            done(chat);
    });
}

// Puts the chat at the front of the folder of all chats and then of the requested one. The
// containsChat checks keep it from being listed twice when the manager has added it already, and
// comparing ids covers a request that names the folder of all chats itself. A null folder means
// only the first step.
void ChatCreationService::addChatToFolder(const ChatPtr& chat, Folder* folder)
{
    FolderManager* manager = m_folderManager;
    Folder* all = manager->allFolder();
    if (!all->containsChat(chat->id())) {
        log(QStringLiteral("Adding chat to allFolder"));
        all->insertChatAtFront(chat);
    }
    if (folder && folder->id() != all->id() && !folder->containsChat(chat->id())) {
        log(QStringLiteral("Adding chat to specific folder"));
        folder->insertChatAtFront(chat);
    }
    Q_EMIT manager->changed();
}

// Announces the chat once and then every message it holds, in list order: a chat with 3 messages
// gives 4 notifications. createChat calls it before and after adding the user message, so
// listeners must accept repeats.
void ChatCreationService::postMessageUpdates(const ChatPtr& chat)
{
    ChatNotifications::postChatChanged(chat->id(), chat->name(), QStringLiteral("updated"));
    for (int i = 0; i < chat->messages().size(); ++i)
        ChatNotifications::postMessageAdded(chat->id(), chat->messages().at(i).idString(), i);
}
