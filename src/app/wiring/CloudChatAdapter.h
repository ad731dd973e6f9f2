#pragma once

#include "chat/CloudChatClient.h"
#include "llm/LiteLLMService.h"

#include <QUrl>

#include <memory>

class RequestAuthorizer;

// The chat engine's cloud client over the chat-completions service, on the main thread. An exchange shares
// ownership of the service and its authorizer, so a reply that is still on its way when this goes away finds
// both alive.
class CloudChatAdapter : public CloudChatClient
{
public:
    CloudChatAdapter(QUrl baseUrl, std::shared_ptr<RequestAuthorizer> authorizer);

    void sendMessages(const QString& message, const QString& systemPrompt, const QList<Message>& history,
                      const QString& modelName, std::function<void(const QString&)> onText,
                      std::function<void(Result<QString>)> done) override;

    // The conversation as the service's entries, in order.
    static QList<LiteLLMService::Entry> entries(const QList<Message>& history);

private:
    struct Backend
    {
        Backend(QUrl baseUrl, std::shared_ptr<RequestAuthorizer> authorizer);
        std::shared_ptr<RequestAuthorizer> authorizer;
        LiteLLMService service;
    };

    std::shared_ptr<Backend> m_backend;
};
