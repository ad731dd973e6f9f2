#pragma once

#include "chat/Chat.h"

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <optional>

// One user message handed to the chat service to be answered in its chat.
struct ChatSendRequest
{
    QString content;
    ChatPtr chat;
    bool useLocalLLM = true;
    std::optional<QString> modelName;
    std::optional<QByteArray> imageData;
    std::function<void(double)> onProgress;
    std::function<void(const Message&)> onMessageUpdate;
    // Called once, on the main thread, when the person's message is in the chat (before the answer starts).
    std::function<void()> onUserMessageStored;
    // Called once, on the main thread, when the turn is past the check of its model (or needed none):
    // from then on nothing waits for the model server before the message is stored.
    std::function<void()> onModelChecked;
    bool skipUserMessageCreation = false;
    std::optional<QUuid> userMessageId;
    // Present for a send with context ("userMessageId", "contextMessage").
    std::optional<QVariantMap> context;
    // The sender gives the message back to the person when it is refused (a chat's composer): a local model
    // that is not installed then refuses the send (ModelNotInstalled), and nothing is stored or fetched.
    // Otherwise the turn goes on and its answer says that the model is not installed.
    bool refuseWhenModelMissing = false;
};

// How a send ended towards its caller. A refused send added nothing to the chat, so the caller can give the
// text back to the user.
enum class ChatSendOutcome
{
    Started, // the answer is on its way into the chat
    Refused, // the chat is busy with another message
    Notice,  // a notice in the chat took the place of an answer
    NotStarted,
    ModelNotInstalled, // the local model is not installed: nothing was added, nothing fetched
};

// Who answers a user message in a chat: the chat service, or a recording fake in tests.
class ChatMessageSender
{
public:
    virtual ~ChatMessageSender() = default;
    // Returns at once; `done` follows when the turn was refused, ended with a notice or started its answer.
    virtual void send(const ChatSendRequest& request, std::function<void(ChatSendOutcome)> done = {}) = 0;
    // Stops the local answer being written into this chat, if any.
    virtual void cancelLocalAnswer(const QString& chatId) = 0;
};
