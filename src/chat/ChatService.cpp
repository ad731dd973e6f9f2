/*
 * Carries a user message through one turn: takes the chat's lock, settles which message is
 * answered, puts an assistant placeholder into the chat and has the local or cloud backend write
 * the answer over it. The coroutine runTurn sets this order, and its steps share a Turn that
 * reports one outcome through finish. The lock covers only the way to the backend, so
 * m_localAnswers separately queues local answers within a chat. Streamed text, final text and
 * errors replace the placeholder under its own id, and its in-progress mark decides whether
 * streamed text still counts.
 */
#include "chat/ChatService.h"

#include "chat/ChatServiceError.h"
#include "chat/ChatStorage.h"
#include "chat/CloudChatClient.h"
#include "chat/LocalLLMChatService.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "log/Log.h"
#include "scheduler/Scheduler.h"

#include <QPointer>
#include <QRandomGenerator>

TALVO_LOGGING_CATEGORY(lcChatService, "ChatService")

const QString ChatService::defaultSystemPrompt = QStringLiteral(
    "You are a helpful AI assistant named Talvo. You provide concise, accurate, and helpful responses.");
const QString ChatService::errorDomain = QStringLiteral("ChatService");

// State of one send, shared by the runTurn coroutine, the answer coroutine and the stream
// callbacks, so it lives until the last of them lets go. The request is held as a copy, so the
// caller's own may go away once send has returned.
struct ChatService::Turn
{
    QString requestId;
    ChatSendRequest request;
    std::function<void(ChatSendOutcome)> done;
    // True when the request carries a context, even an empty one. This long form skips the notices
    // of answeredWithNotice, may go to the cloud client and gathers its system messages before the
    // placeholder is added.
    bool fullForm = false;
    // Starts as the request's id and is replaced by a valid id from the context. The long form
    // looks here; the short form reads the id in the request.
    std::optional<QUuid> userMessageId;
    // The context message that this turn added or reused. It is the fallback when the chat holds
    // no hidden system message at the time the prompt is gathered.
    std::optional<Message> contextSystemMessage;
    Message userMessage;
    Message placeholder;
    QList<Message> systemMessagesForContext;
    // A turn has several exits, and the destructor may end one that is still waiting, yet the
    // caller must hear a single outcome.
    bool finished = false;
    bool stored = false;

    // The person's message is in the chat: whoever held it may let it go.
    void markStored()
    {
        if (stored)
            return;
        // Set before the callback runs, so a callback that leads back here is not called a second
        // time.
        stored = true;
        if (request.onUserMessageStored)
            request.onUserMessageStored();
    }
    void finish(ChatSendOutcome outcome)
    {
        if (finished)
            return;
        finished = true;
        // Both outcomes imply that the message is in the chat, so the caller learns that before it
        // gets the outcome. Refused and ModelNotInstalled come before anything is stored and must
        // not report it; NotStarted comes after runTurn has called markStored itself.
        if (outcome == ChatSendOutcome::Started || outcome == ChatSendOutcome::Notice)
            markStored();
        if (done)
            done(outcome);
    }
};

namespace {

const QString kInfo = QStringLiteral("💬 [");
const QString kWarning = QStringLiteral("⚠️ [");
const QString kSuccess = QStringLiteral("✅ [");
const QString kDump = QStringLiteral("  [");
const QString kMissing = QStringLiteral("❌ [");
const QString kPlain = QStringLiteral("[");

// Each marker ends in an opening bracket that is closed here after the request id. With kPlain and
// the id 1A2B3C4D the line reads "[ChatService] [1A2B3C4D] text", so the lines of one turn can be
// picked out by its id.
void log(const QString& marker, const QString& requestId, const QString& text)
{
    Log::console(lcChatService(),
                 QStringLiteral("[ChatService] ") + marker + requestId + QStringLiteral("] ") + text);
}

// Lines that quote what the user wrote or attached.
void logContent(const QString& marker, const QString& requestId, const QString& text)
{
    Log::userContent(lcChatService(),
                     QStringLiteral("[ChatService] ") + marker + requestId + QStringLiteral("] ") + text);
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// What answers a message for the cloud model, which is not offered yet: the way to a local model, naming
// only the switches that are still off (Ask Talvo turns to the cloud model for a while when its model does
// not load, with both switches on).
QString cloudNoticeText()
{
    const UserDefaults& defaults = UserDefaults::shared();
    // With only the second switch off, this holds one name and the text says to switch on "Use
    // Local LLM by Default" there, or to choose the model. With both off the names are joined by
    // "and"; with both on no switch is mentioned.
    QStringList off;
    if (!defaults.get(DefaultsKeys::localLLMEnabled))
        off.append(QStringLiteral("\"Enable Local LLM\""));
    if (!defaults.get(DefaultsKeys::preferLocalLLM))
        off.append(QStringLiteral("\"Use Local LLM by Default\""));
    const QString way =
        off.isEmpty()
            ? QStringLiteral("To answer with a local model, choose the model in this chat's model menu.")
            : QStringLiteral("To answer with a local model, switch on %1 there, or choose the model in "
                             "this chat's model menu.")
                  .arg(off.join(QStringLiteral(" and ")));
    return QStringLiteral(
               "Cloud models support coming soon! In the meantime, please download and use a local "
               "model to get started. You can download models in Settings > LLM Settings. ") +
           way;
}

// Builds a system-role message that the caller adds and saves. Visibility decides whom it is for:
// a visible notice is shown to the person and kept out of the prompt, a hidden one carries context
// that promptSystemMessages hands to the model.
Message notice(const ChatPtr& chat, const QString& content, LLMType llmType, bool visible = true)
{
    Message message =
        Message::make(chat->id(), QStringLiteral("system"), content, llmType, Scheduler::shared().now());
    message.isVisible = visible;
    return message;
}

// The system messages a model is told. Shown ones are notices to the person ("Cloud models support coming
// soon!", "Switching to Local model: ..."): a model that reads them answers them.
QList<Message> promptSystemMessages(const ChatPtr& chat)
{
    QList<Message> forModel;
    for (const Message& m : chat->logSystemMessages()) {
        if (!m.isVisible)
            forModel.append(m);
    }
    return forModel;
}

// Entries must be in lower case, since modelSupportsImages lowers the model name before it looks
// for them.
const QStringList& visionModelNames()
{
    static const QStringList names{QStringLiteral("llava"),       QStringLiteral("llama3.2-vision"),
                                   QStringLiteral("minicpm-v"),   QStringLiteral("bakllava"),
                                   QStringLiteral("moondream"),   QStringLiteral("cogvlm"),
                                   QStringLiteral("phi-3-vision")};
    return names;
}

} // namespace

ChatService::ChatService(QObject* parent)
    : QObject(parent)
{}

ChatService::~ChatService()
{
    // Talvo quits while questions wait for the model check: each is kept in its chat, above a line that
    // says it was not sent, and written with the chat's other saves at quit.
    const std::vector<std::shared_ptr<Turn>> waiting = std::exchange(m_checking, {});
    // The exchange has already emptied the member list, so callbacks run from finish cannot change
    // what this loop walks over.
    for (const std::shared_ptr<Turn>& turn : waiting) {
        if (turn->finished)
            continue;
        const ChatPtr chat = turn->request.chat;
        // A send with notes as context stored its message before it was handed over.
        const std::optional<QVariantMap>& context = turn->request.context;
        // The message is looked up, because a context alone does not prove that it was stored. A
        // missing or unreadable id parses to a null QUuid; when nothing is found under it, the
        // question is left to keepUserMessage.
        const bool inChat =
            context &&
            chat->message(QUuid::fromString(context->value(QStringLiteral("userMessageId")).toString()));
        if (!inChat)
            keepUserMessage(turn);
        // Added after the question, since its text speaks of "the message above".
        chat->addMessage(notice(chat,
                                QStringLiteral("⚠️ The message above was not sent: Talvo quit while it "
                                               "checked the model. Send it again."),
                                LLMType::Local));
        ChatStorage::saveChatLater(*chat);
        // Ends as a notice and not as a refusal: the question now stands in the chat, so the
        // sender need not give the text back.
        turn->finish(ChatSendOutcome::Notice);
    }
}

// qFatal ends the program, so callers get a reference and need no null test of their own. A
// missing cloud client is treated differently: answerFromCloud turns it into an error in the chat.
LocalLLMChatService& ChatService::local() const
{
    if (!m_local)
        qFatal("The local chat service was used before it was installed");
    return *m_local;
}

// Finds an entry anywhere in the name, so a tag or prefix does not matter: "LLaVA:13b" becomes
// "llava:13b" and contains "llava". Plain "llama3.2" lacks the "-vision" part and gives false, as
// does an empty name.
bool ChatService::modelSupportsImages(const QString& modelName)
{
    const QString lower = modelName.toLower();
    for (const QString& name : visionModelNames()) {
        if (lower.contains(name))
            return true;
    }
    return false;
}

void ChatService::send(const ChatSendRequest& request, std::function<void(ChatSendOutcome)> done)
{
    auto turn = std::make_shared<Turn>();
    // A short id that tags the log lines and also marks this turn as the holder of its chat's
    // processing lock.
    turn->requestId = uuidString(QUuid::createUuid()).left(8);
    turn->request = request;
    turn->done = std::move(done);
    turn->fullForm = request.context.has_value();
    turn->userMessageId = request.userMessageId;
    // The returned task is neither kept nor awaited; what becomes of the turn is told through
    // done.
    runTurn(turn);
}

void ChatService::cancelLocalAnswer(const QString& chatId)
{
    local().cancelCurrentTask(chatId);
}

void ChatService::releaseProcessingLock(const ChatPtr& chat, const QString& requestId)
{
    const auto it = m_processingLocks.constFind(chat->id());
    // Only the turn that holds the lock can remove it. A turn that never got it, or that releases
    // twice, leaves the lock of the chat's current turn alone.
    if (it == m_processingLocks.constEnd() || *it != requestId)
        return;
    m_processingLocks.remove(chat->id());
    log(kInfo, requestId, QStringLiteral("Released processing lock for chat ") + chat->id());
}

// The shared pointer is taken by value, so the coroutine's frame keeps the Turn, and the reference
// r into it, alive across each co_await. Each early co_return comes after a finish call, so the
// caller is not left without an outcome.
ChatTask ChatService::runTurn(std::shared_ptr<Turn> turn)
{
    logTurnStart(turn);
    if (!takeProcessingLock(turn))
        co_return;
    // The long form passes this by: without the local LLM it goes to the cloud client instead of
    // getting the notice. Standing before the model check, a notice appears without any question
    // to the model server.
    if (!turn->fullForm && answeredWithNotice(turn))
        co_return;
    // A model that is not installed is not fetched for a send: the person chooses another one, or downloads
    // it, first.
    const ChatSendRequest& r = turn->request;
    // Checked only for senders that can give the text back to the person. Without a model name, or
    // with a loader that cannot tell what is installed, the turn goes on unchecked.
    if (r.refuseWhenModelMissing && r.useLocalLLM && r.modelName && local().modelLoader() &&
        local().modelLoader()->tellsInstalledModels()) {
        LocalModelLoader* loader = local().modelLoader();
        const QString model = *r.modelName;
        // A Result, because asking the server can fail, and a failure is a third answer besides
        // installed and not installed.
        Result<bool> installed = true;
        // A list read a moment ago answers at once; else the server is asked, and the question waits
        // with the turn (kept at quit, see ~ChatService).
        if (const std::optional<bool> known = loader->knownInstalled(model)) {
            installed = *known;
        } else {
            // Wraps the loader's callback so that the coroutine can await it. Loader and model
            // name are captured by value, so the lambda needs no reference into this frame.
            auto checking =
                chatCallback<Result<bool>>(this, [loader, model](std::function<void(Result<bool>)> done) {
                    loader->checkInstalled(model, done);
                });
            // Listed before the wait begins, so that the destructor can find the turn, and taken
            // off as soon as the answer is there. The chat stays locked meanwhile, so another send
            // to it is refused.
            m_checking.push_back(turn);
            installed = co_await checking;
            std::erase(m_checking, turn);
        }
        // A list that could not be read says nothing: the turn goes on, and its load never downloads.
        if (installed && !*installed) {
            log(kMissing, turn->requestId,
                QStringLiteral("Model %1 is not installed, message not sent").arg(model));
            // The lock goes before finish, here and at the other exits that hold it: done may send
            // to the same chat again, and a lock still held would refuse that send.
            releaseProcessingLock(r.chat, turn->requestId);
            turn->finish(ChatSendOutcome::ModelNotInstalled);
            co_return;
        }
    }
    if (r.onModelChecked)
        r.onModelChecked();
    // A freshly stored message gets a moment to reach the file before the next step reads the chat back.
    if (turn->fullForm && addContextMessage(turn))
        co_await chatDelay(0.2, this);
    // True only when the long form added a new message and left it to a later save. The short form
    // calls ensureSaved for the messages it creates and gets no pause. markStored comes before the
    // pause, so the sender need not hold the text through it.
    const bool justStored = resolveUserMessage(turn);
    turn->markStored();
    if (justStored)
        co_await chatDelay(0.2, this);
    // Must follow resolveUserMessage, which sets the message whose answer is looked for, and come
    // before addPlaceholder, because leftover placeholders are cleared in this step.
    if (userMessageAlreadyAnswered(turn))
        co_return;
    if (turn->fullForm)
        collectContextSystemMessages(turn);
    addPlaceholder(turn);

    const ChatPtr chat = turn->request.chat;
    const QString id = turn->requestId;
    // A copy that can be added again if the refresh below does not show it. Its id and time stay
    // the same, so a retry puts back the same message and not a second one.
    const Message placeholder = turn->placeholder;
    // Looks up to three times, each after a pause of 0.2 s. A miss on attempt 0 or 1 adds the
    // placeholder again; a miss on attempt 2 gives up. That makes two more additions at most and
    // about 0.6 s of pauses.
    for (int attempt = 0;; ++attempt) {
        co_await chatDelay(0.2, this);
        chat->refreshMessages(true);
        const bool found = chat->indexOfMessage(placeholder.id) >= 0;
        log(kInfo, id,
            QStringLiteral("Placeholder verification attempt %1: found=%2")
                .arg(attempt + 1)
                .arg(boolText(found)));
        if (found)
            break;
        if (attempt == 2) {
            log(kWarning, id,
                QStringLiteral("Failed to add placeholder message after multiple attempts, aborting"));
            // Undoes the mark set by addPlaceholder, so the chat does not go on counting a reply
            // that will not come. The question stays in the chat, hence NotStarted and not
            // Refused.
            chat->setReplyInProgress(placeholder.id, false);
            releaseProcessingLock(chat, id);
            turn->finish(ChatSendOutcome::NotStarted);
            co_return;
        }
        log(kInfo, id, QStringLiteral("Retrying placeholder addition"));
        chat->addMessage(placeholder);
        ChatStorage::saveChatLater(*chat);
    }
    chat->ensureSaved();
    // The dereference relies on the loop having just found the message, with no co_await between
    // that test and this line.
    dispatch(turn, *chat->message(placeholder.id));
    // Released once the answer has been handed on, not when it is complete. Another message can
    // therefore enter the chat during a long answer; if it is for the local model, answerLocally
    // makes its answer wait.
    releaseProcessingLock(chat, id);
    turn->finish(ChatSendOutcome::Started);
}

void ChatService::logTurnStart(const std::shared_ptr<Turn>& turn)
{
    const ChatSendRequest& r = turn->request;
    const ChatPtr chat = r.chat;
    const QString id = turn->requestId;

    if (!turn->fullForm) {
        log(kInfo, id, QStringLiteral("sendMessage called for chat ") + chat->id());
    } else {
        QStringList dump;
        // Context values are logged by length alone, as in "contextMessage=120 chars", since they
        // can hold the text of the person's notes. The start of the content goes through
        // logContent instead.
        for (auto it = r.context->constBegin(); it != r.context->constEnd(); ++it)
            dump.append(QStringLiteral("%1=%2 chars").arg(it.key()).arg(it.value().toString().size()));
        log(kInfo, id,
            QStringLiteral("sendMessageWithContext called for chat %1 with %2 characters and context: %3")
                .arg(chat->id())
                .arg(r.content.size())
                .arg(dump.join(QStringLiteral(", "))));
        logContent(kInfo, id,
                   QStringLiteral("sendMessageWithContext called with content: ") +
                       firstCharacters(r.content, 50) + QStringLiteral("..."));
    }
}

bool ChatService::takeProcessingLock(const std::shared_ptr<Turn>& turn)
{
    const ChatSendRequest& r = turn->request;
    const ChatPtr chat = r.chat;
    const QString id = turn->requestId;

    // One step on the main thread: no other turn can come between the check and the take.
    if (const auto holder = m_processingLocks.constFind(chat->id()); holder != m_processingLocks.constEnd()) {
        log(kInfo, id,
            QStringLiteral("⚠️ Another message is already being processed for this chat %1, skipping")
                .arg(*holder));
        // The lock belongs to the other turn, so it is not released here. Refused also leaves
        // onUserMessageStored uncalled, so the sender knows that it still holds the only copy of
        // the text.
        turn->finish(ChatSendOutcome::Refused);
        return false;
    }
    // Keyed by chat, so turns in different chats do not block each other. The value is the
    // holder's request id, which releaseProcessingLock compares.
    m_processingLocks.insert(chat->id(), id);
    return true;
}

// Ends the turns that no model will answer: the local LLM is off, or an image goes to a model
// without vision. In both cases the question is kept first, then the notice is added, the chat
// saved, the lock released and the turn finished. True tells runTurn to stop.
bool ChatService::answeredWithNotice(const std::shared_ptr<Turn>& turn)
{
    const ChatSendRequest& r = turn->request;
    const ChatPtr chat = r.chat;
    const QString id = turn->requestId;

    if (!r.useLocalLLM) {
        keepUserMessage(turn);
        chat->addMessage(notice(chat, cloudNoticeText(),
                                // No local model wrote it: it stands under the cloud's tag, as the chat's
                                // model chip says.
                                LLMType::Cloud));
        chat->ensureSaved();
        releaseProcessingLock(chat, id);
        turn->finish(ChatSendOutcome::Notice);
        return true;
    }
    logContent(kInfo, id,
               QStringLiteral(
                   "sendMessage called with content: %1..., skipUserMessageCreation: %2, userMessageId: %3")
                   .arg(firstCharacters(r.content, 30), boolText(r.skipUserMessageCreation),
                        r.userMessageId ? uuidString(*r.userMessageId) : QStringLiteral("nil")));
    log(kInfo, id, QStringLiteral("Chat has %1 messages").arg(chat->messages().size()));
    for (int i = 0; i < chat->messages().size(); ++i) {
        const Message& m = chat->messages().at(i);
        logContent(kInfo, id,
                   QStringLiteral("Message %1: id=%2, role=%3, content=%4...")
                       .arg(i)
                       .arg(m.idString(), m.role, firstCharacters(m.content, 20)));
    }
    // Needs both a model name and an image. Without a name the turn goes on, and dispatch reports
    // the missing model later. An image for "llama3.2" ends here, one for "llama3.2-vision"
    // passes.
    if (r.modelName && r.imageData && !modelSupportsImages(*r.modelName)) {
        keepUserMessage(turn);
        chat->addMessage(
            notice(chat,
                   QStringLiteral("⚠️ The current model (%1) doesn't support images. Please switch to a "
                                  "vision model like llava, llama3.2-vision, or minicpm-v.")
                       .arg(*r.modelName),
                   LLMType::Local));
        chat->ensureSaved();
        releaseProcessingLock(chat, id);
        turn->finish(ChatSendOutcome::Notice);
        return true;
    }
    return false;
}

// Puts the question into the chat for turns that end in a notice. Saving is left to the caller,
// and turn->userMessage stays unset, because only a turn that goes on to an answer reads it.
void ChatService::keepUserMessage(const std::shared_ptr<Turn>& turn)
{
    const ChatSendRequest& r = turn->request;
    // The caller stored it already.
    if (r.skipUserMessageCreation || r.userMessageId)
        return;
    const ChatPtr chat = r.chat;
    Message message = Message::make(chat->id(), QStringLiteral("user"), r.content, LLMType::Local,
                                    Scheduler::shared().now());
    if (r.imageData)
        message.messageType = MessageType::Image;
    message.imageData = r.imageData;
    chat->addMessage(message);
    log(kInfo, turn->requestId, QStringLiteral("Kept the user message before the notice"));
}

// Takes the two context values into the turn. True means that a new system message was added and
// tells runTurn to wait for its save; a reused message, an empty text or none at all gives false
// and no wait.
bool ChatService::addContextMessage(const std::shared_ptr<Turn>& turn)
{
    const ChatSendRequest& r = turn->request;
    const ChatPtr chat = r.chat;
    const QString id = turn->requestId;

    const QVariant contextId = r.context->value(QStringLiteral("userMessageId"));
    // Values of another type are passed over. An id that cannot be parsed is only logged, and the
    // id from the request, if there is one, stays in force.
    if (contextId.typeId() == QMetaType::QString) {
        log(kInfo, id, QStringLiteral("Found userMessageId in context: ") + contextId.toString());
        if (const std::optional<QUuid> parsed = ChatData::parseUuid(contextId.toString())) {
            turn->userMessageId = parsed;
            log(kInfo, id,
                QStringLiteral("Successfully converted context userMessageId to UUID: ") +
                    uuidString(*parsed));
        } else {
            log(kWarning, id,
                QStringLiteral("Failed to convert context userMessageId to UUID: ") + contextId.toString());
        }
    }
    const QVariant contextText = r.context->value(QStringLiteral("contextMessage"));
    if (contextText.typeId() == QMetaType::QString && !contextText.toString().isEmpty()) {
        const QString text = contextText.toString();
        // Reused only when it is the same text: a note changed further down is new context.
        for (const Message& m : chat->messages()) {
            if (m.role == QLatin1String("system") && m.content == text) {
                log(kInfo, id,
                    QStringLiteral("Found existing system message with similar content, reusing it"));
                log(kInfo, id, QStringLiteral("Skipped adding duplicate system message"));
                turn->contextSystemMessage = m;
                break;
            }
        }
        if (!turn->contextSystemMessage) {
            logContent(kInfo, id,
                       QStringLiteral("Adding context as system message: ") + firstCharacters(text, 50) +
                           QStringLiteral("..."));
            // Hidden, so the person does not see the raw context in the chat, while
            // promptSystemMessages finds it for this turn and for later ones in the same chat.
            const Message system = notice(chat, text, r.useLocalLLM ? LLMType::Local : LLMType::Cloud, false);
            turn->contextSystemMessage = system;
            chat->addMessage(system);
            log(kInfo, id, QStringLiteral("Added invisible system message with context to chat"));
            ChatStorage::saveChatLater(*chat);
            log(kInfo, id, QStringLiteral("Forced immediate save of chat with system message"));
            return true;
        }
    }
    return false;
}

// Sets turn->userMessage in each branch: a stored message is used where one can be found, else a
// new one is added. The result is not success or failure; it only tells runTurn whether to pause
// for a save.
bool ChatService::resolveUserMessage(const std::shared_ptr<Turn>& turn)
{
    const ChatSendRequest& r = turn->request;
    const ChatPtr chat = r.chat;
    const QString id = turn->requestId;

    // The user message this turn answers.
    const LLMType userType = (!turn->fullForm || r.useLocalLLM) ? LLMType::Local : LLMType::Cloud;
    auto newUserMessage = [&] {
        Message message =
            Message::make(chat->id(), QStringLiteral("user"), r.content, userType, Scheduler::shared().now());
        if (!turn->fullForm && r.imageData)
            message.messageType = MessageType::Image;
        message.imageData = r.imageData;
        return message;
    };
    // Walks from the end of the list, so the first hit is the latest question.
    auto lastUserMessage = [&]() -> std::optional<Message> {
        for (auto it = chat->messages().crbegin(); it != chat->messages().crend(); ++it) {
            if (it->role == QLatin1String("user"))
                return *it;
        }
        return std::nullopt;
    };
    if (turn->fullForm) {
        // The order of choice is the message with the known id, then the latest user message if
        // the caller asked for none to be created, then a new one. An id that is not in the chat
        // therefore still leaves the turn with a question to answer.
        std::optional<Message> found =
            turn->userMessageId ? chat->message(*turn->userMessageId) : std::nullopt;
        if (found) {
            turn->userMessage = *found;
            logContent(kInfo, id,
                       QStringLiteral("Found existing user message with ID: %1, content: %2...")
                           .arg(found->idString(), firstCharacters(found->content, 30)));
        } else if (r.skipUserMessageCreation && (found = lastUserMessage())) {
            turn->userMessage = *found;
            log(kInfo, id, QStringLiteral("Using last user message (skipUserMessageCreation=true)"));
        } else {
            turn->userMessage = newUserMessage();
            log(kInfo, id,
                QStringLiteral("Created new user message with ID: ") + turn->userMessage.idString());
            chat->addMessage(turn->userMessage);
            log(kInfo, id, QStringLiteral("Added new user message to chat"));
            ChatStorage::saveChatLater(*chat);
            log(kInfo, id, QStringLiteral("Forced immediate save of chat with user message"));
            return true;
        }
    } else {
        // The short form creates a message straight away only if the caller neither forbids it nor
        // names one. A given id is tried before anything else, and when it is not found a new
        // message is made even with skipUserMessageCreation set.
        if (!r.skipUserMessageCreation && !r.userMessageId) {
            log(kInfo, id, QStringLiteral("Creating new user message (skipUserMessageCreation=false)"));
            turn->userMessage = newUserMessage();
            chat->addMessage(turn->userMessage);
            chat->ensureSaved();
        } else if (r.userMessageId) {
            if (const std::optional<Message> found = chat->message(*r.userMessageId)) {
                log(kInfo, id,
                    QStringLiteral("Found existing message with ID: %1 - using this message")
                        .arg(found->idString()));
                turn->userMessage = *found;
            } else {
                log(kWarning, id,
                    QStringLiteral("Could not find specified message with ID: %1 - all message IDs in chat:")
                        .arg(uuidString(*r.userMessageId)));
                for (const Message& m : chat->messages())
                    log(kWarning, id, QStringLiteral("- Message ID: ") + m.idString());
                log(kWarning, id, QStringLiteral("Creating a new message as fallback"));
                turn->userMessage = newUserMessage();
                chat->addMessage(turn->userMessage);
                chat->ensureSaved();
            }
        } else {
            // No id, and creation is to be skipped. With user "a", assistant "b" and user "c" in
            // the chat, "c" is taken; a chat without a user message gets a new one.
            log(kWarning, id, QStringLiteral("No message ID provided but skipUserMessageCreation is true"));
            if (const std::optional<Message> found = lastUserMessage()) {
                log(kInfo, id, QStringLiteral("Using last user message as fallback"));
                turn->userMessage = *found;
            } else {
                log(kInfo, id, QStringLiteral("No user message found, creating a new one as fallback"));
                turn->userMessage = newUserMessage();
                chat->addMessage(turn->userMessage);
                chat->ensureSaved();
            }
        }
        logContent(kInfo, id,
                   QStringLiteral("Using user message with content: ") +
                       firstCharacters(turn->userMessage.content, 30) + QStringLiteral("..."));
    }
    return false;
}

// Clears leftover placeholders, then looks for an answer to the turn's question. True means that
// the turn was ended here with NotStarted and its lock released, which keeps a repeated send from
// adding a second answer.
bool ChatService::userMessageAlreadyAnswered(const std::shared_ptr<Turn>& turn)
{
    const ChatSendRequest& r = turn->request;
    const ChatPtr chat = r.chat;
    const QString id = turn->requestId;

    if (turn->fullForm) {
        QStringList items;
        for (const Message& m : chat->messages())
            items.append(m.role + QLatin1Char(':') + m.idString());
        log(kInfo, id,
            QStringLiteral("Current chat has %1 messages: %2")
                .arg(chat->messages().size())
                .arg(items.join(QStringLiteral(", "))));
    }
    // Placeholders of turns that ended (quit or crash mid-answer) would block this one; live answers stay.
    for (int i = int(chat->messages().size()) - 1; i >= 0; --i) {
        // The loop runs from the end because a removal moves later entries down: once index 3 is
        // removed, the old index 4 has already been looked at and index 2 is next.
        const Message& m = chat->messages().at(i);
        if (m.isPlaceholder() && !chat->isReplyInProgress(m.id)) {
            log(kInfo, id, QStringLiteral("Removing existing placeholder message to prevent duplicates"));
            chat->removeMessage(m.id);
        }
    }
    if (const int userIndex = chat->indexOfMessage(turn->userMessage.id); userIndex >= 0) {
        for (int i = userIndex + 1; i < chat->messages().size(); ++i) {
            const Message& m = chat->messages().at(i);
            // An assistant message further down counts whichever question it followed, and so does
            // a failed one that reads "Error: ...". Only the two waiting texts do not count, so a
            // live placeholder that still shows one of them does not end this turn.
            if (m.role == QLatin1String("assistant") && m.content != kThinkingText &&
                m.content != kLoadingModelText) {
                log(kInfo, id,
                    QStringLiteral("⚠️ This specific user message already has a response, skipping "
                                   "additional processing"));
                releaseProcessingLock(chat, id);
                turn->finish(ChatSendOutcome::NotStarted);
                return true;
            }
        }
    }
    return false;
}

// Takes the hidden system messages of the whole chat, so context from earlier sends is told to the
// model again along with this turn's. If there are none, the turn's own context message is used;
// without that the list stays empty.
void ChatService::collectContextSystemMessages(const std::shared_ptr<Turn>& turn)
{
    const ChatSendRequest& r = turn->request;
    const ChatPtr chat = r.chat;
    const QString id = turn->requestId;

    const QList<Message> system = promptSystemMessages(chat);
    log(kInfo, id, QStringLiteral("Found %1 system messages for context").arg(system.size()));
    if (system.isEmpty()) {
        log(kWarning, id, QStringLiteral("No system messages found. Checking all messages in chat:"));
        for (int i = 0; i < chat->messages().size(); ++i) {
            const Message& m = chat->messages().at(i);
            logContent(kDump, id,
                       QStringLiteral("Message %1: id=%2, role=%3, isVisible=%4, content=%5...")
                           .arg(i)
                           .arg(m.idString(), m.role, boolText(m.isVisible), firstCharacters(m.content, 30)));
        }
        if (turn->contextSystemMessage) {
            log(kWarning, id, QStringLiteral("Using directly created system message as context"));
            turn->systemMessagesForContext = {*turn->contextSystemMessage};
        }
    } else {
        log(kSuccess, id, QStringLiteral("System messages found: %1").arg(system.size()));
        for (int i = 0; i < system.size(); ++i) {
            logContent(kDump, id,
                       QStringLiteral("System message %1: id=%2, isVisible=%3, content=%4...")
                           .arg(i)
                           .arg(system.at(i).idString(), boolText(system.at(i).isVisible),
                                firstCharacters(system.at(i).content, 30)));
        }
        turn->systemMessagesForContext = system;
    }
}

void ChatService::addPlaceholder(const std::shared_ptr<Turn>& turn)
{
    const ChatSendRequest& r = turn->request;
    const ChatPtr chat = r.chat;
    const QString id = turn->requestId;

    // A long-form turn for the cloud loads no local model, so the loader is not asked about one.
    const bool askLoader = r.modelName && (!turn->fullForm || r.useLocalLLM);
    LocalModelLoader* loader = local().modelLoader();
    // The text chosen from this matters later: handleStreamUpdate looks for kLoadingModelText to
    // tell whether the bubble must change to the thinking text.
    const bool loading = askLoader && loader && loader->isModelLoading(*r.modelName);
    const LLMType placeholderType = (turn->fullForm && !r.useLocalLLM) ? LLMType::Cloud : LLMType::Local;
    Message placeholder =
        Message::make(chat->id(), QStringLiteral("assistant"), loading ? kLoadingModelText : kThinkingText,
                      placeholderType, Scheduler::shared().now());
    placeholder.state = MessageState::Placeholder;
    // Kept in the turn because runTurn may have to add this same message again, and because its id
    // and time are carried over into the answer.
    turn->placeholder = placeholder;
    if (turn->fullForm)
        log(kInfo, id, QStringLiteral("Created new placeholder message with ID: ") + placeholder.idString());
    // Marked before it enters the chat: without the mark it would count as left over and be
    // removed by another turn, and streamed text for it would be dropped. The final text, an error
    // or runTurn giving up clears the mark.
    chat->setReplyInProgress(placeholder.id, true);
    chat->addMessage(placeholder);
    if (turn->fullForm)
        log(kInfo, id, QStringLiteral("Added placeholder message to chat"));
    else
        log(kInfo, id,
            QStringLiteral("Added placeholder message with ID: %1 to chat").arg(placeholder.idString()));
    ChatStorage::saveChatLater(*chat);
}

// Runs in the step that found the placeholder in the chat, so it is there to answer into: nothing can take it
// out in between.
void ChatService::dispatch(const std::shared_ptr<Turn>& turn, const Message& placeholder)
{
    const ChatPtr chat = turn->request.chat;
    const QString id = turn->requestId;
    const bool cloud = turn->fullForm && !turn->request.useLocalLLM;
    // The long form gathered its list before the placeholder was added; the short form does so
    // only now. Without a hidden message the list stays empty.
    if (!turn->fullForm)
        turn->systemMessagesForContext = promptSystemMessages(chat);

    if (cloud) {
        log(kPlain, id, QStringLiteral("Sending message to cloud LLM"));
    } else {
        if (!turn->request.modelName) {
            log(kMissing, id, QStringLiteral("No local model selected"));
            // Left as it is, the placeholder would read "Thinking..." for ever.
            updatePlaceholderWithError(turn, turn->placeholder.id,
                                       makeChatServiceError(ChatServiceError::noLocalModel));
            // runTurn still finishes with Started after this return: the question is stored, and
            // the chat shows the error where the answer would be.
            return;
        }
        log(kPlain, id,
            QStringLiteral("Sending message to local LLM using model: ") + *turn->request.modelName);
        logContent(kPlain, id, QStringLiteral("DEBUG - Chat messages before finding placeholder:"));
        for (int i = 0; i < chat->messages().size(); ++i) {
            const Message& m = chat->messages().at(i);
            logContent(kPlain, id,
                       QStringLiteral("DEBUG - Message %1: id=%2 role=%3 content=%4...")
                           .arg(i)
                           .arg(m.idString(), m.role, firstCharacters(m.content, 20)));
        }
    }
    log(kPlain, id, QStringLiteral("Found placeholder message with ID: ") + placeholder.idString());
    startAnswer(turn, placeholder);
}

// The answer coroutines are started and not awaited, so runTurn goes on to release the lock and
// report Started while the answer is still being written. From here on they are the ones to end
// the placeholder.
void ChatService::startAnswer(const std::shared_ptr<Turn>& turn, const Message& placeholder)
{
    if (turn->fullForm && !turn->request.useLocalLLM)
        answerFromCloud(turn, placeholder);
    else
        answerLocally(turn, placeholder);
}

// Picks the history a model is given: visible user and assistant messages in chat mode, without
// the placeholder being answered into. System messages travel separately in the system prompt.
// leaveOut serves a backend that gets the question as an entry of its own.
QList<Message> ChatService::conversationMessages(const ChatPtr& chat, const QUuid& placeholderId,
                                                 const std::optional<QUuid>& leaveOut)
{
    QList<Message> selected;
    QHash<QUuid, qsizetype> position;
    for (const Message& m : chat->messages()) {
        if (m.messageMode != MessageMode::Chat || m.id == placeholderId || !m.isVisible ||
            (m.role != QLatin1String("user") && m.role != QLatin1String("assistant")) ||
            (leaveOut && m.id == *leaveOut))
            continue;
        // position maps an id to its slot in selected. For messages A, B and a second copy of A,
        // the copy replaces slot 0, and the list keeps two entries instead of three.
        if (const auto it = position.constFind(m.id); it != position.constEnd()) {
            selected[*it] = m; // the later copy wins
            continue;
        }
        position.insert(m.id, selected.size());
        selected.append(m);
    }
    // Sorting comes last, because it moves entries and the slots noted in position would no longer
    // fit.
    Chat::sortByCreatedAt(selected);
    return selected;
}

// Writes one local answer, from the wait for its place in the chat to the final text or an error.
// The parameters are copies, because the coroutine lives on after the call that started it.
ChatTask ChatService::answerLocally(std::shared_ptr<Turn> turn, Message placeholder)
{
    const ChatPtr chat = turn->request.chat;
    const QString id = turn->requestId;
    const QString chatId = chat->id();
    // The answer being written in this chat is finished first; this one then sees it in its history.
    while (m_localAnswers.contains(chatId)) {
        // This is a loop and not a single test because the waiters are all resumed together. If B
        // and C wait for A, then B enters the chat's key after A ends, and C finds that key on its
        // next test and queues again.
        log(kInfo, id, QStringLiteral("Waiting for the answer being written in this chat"));
        auto waiting = chatCallback<bool>(this, [this, chatId](std::function<void(bool)> done) {
            // The key says that an answer is being written in the chat; its list holds the calls
            // that resume those waiting for it.
            m_localAnswers[chatId].push_back([done] { done(true); });
        });
        co_await waiting;
        // The placeholder may have been removed during the wait. Leaving here holds up no other
        // waiter: this answer has not entered the key yet, and the one that ended resumes each of
        // them itself.
        if (!chat->message(placeholder.id)) {
            log(kWarning, id, QStringLiteral("Placeholder message not found, cannot continue"));
            co_return;
        }
    }
    // No co_await lies between the failed test and this line, so two answers cannot both take the
    // chat.
    m_localAnswers.insert(chatId, {});
    // However this sequence ends (also when the answer's callback is dropped), the next answer goes on.
    struct Release
    {
        // Qt clears this pointer when the service is destroyed, and the destructor below then
        // leaves the map alone.
        QPointer<ChatService> service;
        QString chatId;
        ~Release()
        {
            if (!service)
                return;
            // take removes the key before anyone is resumed, so the first waiter finds the chat
            // free. It also gets the list out of the map, since a resumed waiter may change
            // m_localAnswers at once.
            const std::vector<std::function<void()>> waiting = service->m_localAnswers.take(chatId);
            for (const std::function<void()>& resume : waiting)
                resume();
        }
    } release{this, chatId};
    const Message userMessage = turn->userMessage;
    // An image that is present but empty counts as none, and the message goes out as text.
    const bool withImage = userMessage.imageData && !userMessage.imageData->isEmpty();
    // Shared by the updates of this answer, so that the change from loading to thinking is
    // considered once.
    auto firstUpdateHandled = std::make_shared<bool>(false);
    // Read after the wait, so the answer finished meanwhile is part of it. Unlike in
    // answerFromCloud, the question is not left out.
    const QList<Message> history = conversationMessages(chat, placeholder.id);
    log(kPlain, id,
        QStringLiteral("Using %1 visible conversation messages for LLM context").arg(history.size()));
    QStringList parts;
    for (const Message& m : std::as_const(turn->systemMessagesForContext))
        parts.append(m.content);
    // Stays empty without system messages; the default prompt is not put in its place here, as it
    // is for the cloud.
    const QString systemPrompt = parts.join(QStringLiteral("\n\n"));
    log(kPlain, id,
        QStringLiteral("Using system prompt with %1 system messages")
            .arg(turn->systemMessagesForContext.size()));

    QPointer<ChatService> self(this);
    // The update is queued on the service's event loop instead of being handled inside the
    // backend's call. self is tested twice, because the service may be gone when the backend calls
    // or by the time the queued call runs. An update may also come up after the final text; the
    // cleared in-progress mark then drops it.
    auto onUpdate = [self, turn, firstUpdateHandled, placeholder](const ChatUpdate& update) {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, turn, firstUpdateHandled, placeholder, update] {
                if (self)
                    self->handleStreamUpdate(update, firstUpdateHandled, turn, placeholder);
            },
            Qt::QueuedConnection);
    };
    LocalLLMChatService* backend = &local();
    const QString modelName = turn->request.modelName.value_or(QString());
    auto answering = chatCallback<Result<QString>>(this, [&](auto done) {
        // The image request is given neither the history nor the system prompt, only the question,
        // the picture and the model. The text request gets all of them.
        if (withImage)
            backend->sendMessageWithImage(chat->id(), userMessage.content, *userMessage.imageData, modelName,
                                          MessageMode::Chat, onUpdate, done, turn->request.onProgress);
        else
            backend->sendMessage(chat->id(), userMessage.content, modelName, systemPrompt, MessageMode::Chat,
                                 history, onUpdate, done, turn->request.onProgress);
    });
    const Result<QString> result = co_await answering;
    // Each kind of result ends the placeholder. An empty answer becomes an error too, so the chat
    // does not end up with a bubble without words.
    if (!result)
        updatePlaceholderWithError(turn, placeholder.id, result.error());
    else if (result->isEmpty())
        updatePlaceholderWithError(turn, placeholder.id, makeChatServiceError(ChatServiceError::emptyAnswer));
    else
        updatePlaceholderWithFinalResponse(turn, placeholder, *result, LLMType::Local);
}

// Works like answerLocally but without its queue, so cloud answers in one chat do not wait for
// each other.
ChatTask ChatService::answerFromCloud(std::shared_ptr<Turn> turn, Message placeholder)
{
    const ChatPtr chat = turn->request.chat;
    const QString id = turn->requestId;
    // The user message goes once, as the request's last entry; it is not repeated in the history.
    const QList<Message> history = conversationMessages(chat, placeholder.id, turn->userMessage.id);
    log(kInfo, id,
        QStringLiteral("Using %1 system messages for cloud LLM").arg(turn->systemMessagesForContext.size()));
    log(kInfo, id,
        QStringLiteral("Using %1 visible conversation messages for LLM context").arg(history.size()));
    for (int i = 0; i < turn->systemMessagesForContext.size(); ++i) {
        logContent(kDump, id,
                   QStringLiteral("System message %1: %2...")
                       .arg(i)
                       .arg(firstCharacters(turn->systemMessagesForContext.at(i).content, 50)));
    }
    // Holds only while there are no system messages; otherwise they replace it and are not added
    // to it. Two messages "A" and "B" give "A", a blank line and "B".
    QString systemPrompt = defaultSystemPrompt;
    if (!turn->systemMessagesForContext.isEmpty()) {
        QStringList parts;
        for (const Message& m : std::as_const(turn->systemMessagesForContext))
            parts.append(m.content);
        systemPrompt = parts.join(QStringLiteral("\n\n"));
    }
    // The error replaces the thinking text and clears the in-progress mark, so the turn does not
    // hang without a client.
    if (!m_cloud) {
        updatePlaceholderWithError(turn, placeholder.id,
                                   makeChatServiceError(ChatServiceError::cloudUnavailable));
        co_return;
    }
    QPointer<ChatService> self(this);
    auto onText = [self, turn, placeholder](const QString& text) {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, turn, placeholder, text] {
                // Empty text is passed over, so the thinking text stays until there is something
                // to show.
                if (self && !text.isEmpty())
                    self->updatePlaceholderWithStreamingContent(turn, placeholder, text,
                                                                MessageState::Streaming);
            },
            Qt::QueuedConnection);
    };
    CloudChatClient* client = m_cloud;
    const QString content = turn->userMessage.content;
    // The cloud model comes from the chat, while the local path takes the request's modelName.
    const QString modelName = chat->modelName();
    // onText brings the text while it grows, and done ends the wait with the whole answer or an
    // error.
    auto answering = chatCallback<Result<QString>>(this, [&](auto done) {
        client->sendMessages(content, systemPrompt, history, modelName, onText, done);
    });
    const Result<QString> result = co_await answering;
    if (!result)
        updatePlaceholderWithError(turn, placeholder.id, result.error());
    else if (result->isEmpty())
        updatePlaceholderWithError(turn, placeholder.id, makeChatServiceError(ChatServiceError::emptyAnswer));
    else
        updatePlaceholderWithFinalResponse(turn, placeholder, *result, LLMType::Cloud);
}

// Turns an update from the local backend into what the placeholder shows: a status keeps the
// placeholder state, answer text streams and an error shows as failed. None of these ends the
// reply; that is left to the result awaited in answerLocally.
void ChatService::handleStreamUpdate(const ChatUpdate& update,
                                     const std::shared_ptr<bool>& firstUpdateHandled,
                                     const std::shared_ptr<Turn>& turn, const Message& placeholder)
{
    const ChatPtr chat = turn->request.chat;
    QString shown = update.text;
    MessageState state = MessageState::Streaming;
    if (update.kind == ChatUpdate::Kind::Status)
        state = MessageState::Placeholder;
    else if (update.kind == ChatUpdate::Kind::Error)
        state = MessageState::Failed;
    // The first update that is not an error is taken as the sign that the model is loaded. If the
    // bubble still has the loading text, the thinking text is shown in place of the update's own;
    // otherwise the update is shown as it came.
    if (!*firstUpdateHandled && update.kind != ChatUpdate::Kind::Error) {
        *firstUpdateHandled = true;
        log(kPlain, turn->requestId, QStringLiteral("Model loaded, transitioning to thinking state"));
        const std::optional<Message> current = chat->message(placeholder.id);
        if (current && current->content == kLoadingModelText) {
            shown = kThinkingText;
            state = MessageState::Placeholder;
        }
    }
    // "Model is ready" is a signal and not text to read. Coming first over the loading text, it
    // was swapped for the thinking text above and passes this test; over the thinking text it is
    // dropped.
    if (shown.trimmed().isEmpty() ||
        (update.kind == ChatUpdate::Kind::Status && shown == QLatin1String("Model is ready")))
        return;
    updatePlaceholderWithStreamingContent(turn, placeholder, shown, state);
}

// Replaces the whole text of the placeholder and appends nothing, so content must hold all that is
// to be shown so far.
void ChatService::updatePlaceholderWithStreamingContent(const std::shared_ptr<Turn>& turn,
                                                        const Message& placeholder, const QString& content,
                                                        MessageState state)
{
    const ChatPtr chat = turn->request.chat;
    // Once the final text or an error is in place, a late update would overwrite it.
    if (!chat->isReplyInProgress(placeholder.id))
        return;
    const int index = chat->indexOfMessage(placeholder.id);
    if (index < 0) {
        log(kWarning, turn->requestId,
            QStringLiteral("Cannot find placeholder message with ID ") + placeholder.idString());
        return;
    }
    const Message current = chat->messages().at(index);
    Message rebuilt =
        Message::make(chat->id(), QStringLiteral("assistant"), content, current.llmType, current.createdAt);
    // The id is kept, so later updates and the final text still find this message; its type and
    // time are carried over from the current entry.
    rebuilt.id = placeholder.id;
    rebuilt.state = state;
    chat->replaceMessage(index, rebuilt);
    if (turn->request.onMessageUpdate)
        turn->request.onMessageUpdate(rebuilt);
    // Logs about one update in twenty, since a long answer brings very many of them.
    if (QRandomGenerator::global()->bounded(20) == 0) {
        log(kPlain, turn->requestId,
            QStringLiteral("Updated placeholder with streaming content (%1 chars)").arg(content.size()));
    }
    const double now = Scheduler::shared().uptime();
    const auto last = m_lastSave.constFind(chat->id());
    // Saves about once a second per chat at most, and at once if the chat has no earlier save
    // noted. After a save at 10.0, updates at 10.4 and 11.0 are not saved, one at 11.2 is. The
    // small margin keeps rounding from making one second count as more. Text skipped here is
    // covered by the save that ends the answer.
    if (last == m_lastSave.constEnd() || now - *last > 1.0 + 1e-9) {
        chat->ensureSaved();
        m_lastSave.insert(chat->id(), now);
    }
}

void ChatService::updatePlaceholderWithFinalResponse(const std::shared_ptr<Turn>& turn,
                                                     const Message& placeholder, const QString& text,
                                                     LLMType llmType)
{
    const ChatPtr chat = turn->request.chat;
    const int index = chat->indexOfMessage(placeholder.id);
    // Cleared before the test for a missing message, so the mark does not outlive a placeholder
    // that was removed. Stream updates still queued are dropped from here on and cannot overwrite
    // the final text.
    chat->setReplyInProgress(placeholder.id, false);
    if (index < 0) {
        log(kWarning, turn->requestId, QStringLiteral("Placeholder message not found for final update"));
        return;
    }
    // The type is that of the backend that answered. The time is the placeholder's, so the answer
    // keeps its place when messages are sorted by time.
    Message rebuilt =
        Message::make(chat->id(), QStringLiteral("assistant"), text, llmType, placeholder.createdAt);
    rebuilt.id = placeholder.id;
    rebuilt.state = MessageState::Final;
    chat->replaceMessage(index, rebuilt);
    chat->ensureSaved();
    if (turn->request.onMessageUpdate)
        turn->request.onMessageUpdate(rebuilt);
    log(kPlain, turn->requestId, QStringLiteral("Updated placeholder with final response"));
}

// Ends the placeholder with an error text, keeping its id, type and time. That text differs from
// the two waiting texts, so userMessageAlreadyAnswered counts it as a response to the question.
// onMessageUpdate is not called here, unlike for the final text.
void ChatService::updatePlaceholderWithError(const std::shared_ptr<Turn>& turn, const QUuid& placeholderId,
                                             const Error& error)
{
    const ChatPtr chat = turn->request.chat;
    const int index = chat->indexOfMessage(placeholderId);
    // As with the final text, the mark is cleared even when the message is gone, and late stream
    // updates then leave the error in place.
    chat->setReplyInProgress(placeholderId, false);
    if (index < 0) {
        log(kWarning, turn->requestId,
            QStringLiteral("Cannot find placeholder message with ID %1 to update with error")
                .arg(uuidString(placeholderId)));
        return;
    }
    const Message current = chat->messages().at(index);
    Message rebuilt =
        Message::make(chat->id(), QStringLiteral("assistant"), QStringLiteral("Error: ") + error.message,
                      current.llmType, current.createdAt);
    rebuilt.id = placeholderId;
    rebuilt.state = MessageState::Failed;
    chat->replaceMessage(index, rebuilt);
    chat->ensureSaved();
    log(kPlain, turn->requestId, QStringLiteral("Updated message with error: ") + error.message);
}
