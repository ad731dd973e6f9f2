#pragma once

#include "Error.h"
#include "chat/Message.h"

#include <QList>
#include <QString>

#include <functional>

// What the chat engine needs of the cloud chat-completions client: one conversation sent, the answer read
// back.
class CloudChatClient
{
public:
    virtual ~CloudChatClient() = default;

    // The request holds the system prompt, the history in order and then `message` as the last user entry.
    // `onText` receives the accumulated answer as it grows; `done` is called once with the complete answer or
    // the failure. Both may arrive on any thread.
    virtual void sendMessages(const QString& message, const QString& systemPrompt,
                              const QList<Message>& history, const QString& modelName,
                              std::function<void(const QString&)> onText,
                              std::function<void(Result<QString>)> done) = 0;
};
