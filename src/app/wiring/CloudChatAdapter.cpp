#include "CloudChatAdapter.h"

#include "llm/BackgroundWork.h"
#include "llm/RequestAuthorizer.h"

#include <QtConcurrent>

CloudChatAdapter::Backend::Backend(QUrl baseUrl, std::shared_ptr<RequestAuthorizer> authorizer)
    : authorizer(std::move(authorizer))
    , service(std::move(baseUrl), this->authorizer.get())
{}

CloudChatAdapter::CloudChatAdapter(QUrl baseUrl, std::shared_ptr<RequestAuthorizer> authorizer)
    : m_backend(std::make_shared<Backend>(std::move(baseUrl), std::move(authorizer)))
{}

QList<LiteLLMService::Entry> CloudChatAdapter::entries(const QList<Message>& history)
{
    QList<LiteLLMService::Entry> list;
    list.reserve(history.size());
    for (const Message& message : history)
        list.append({message.role, message.content});
    return list;
}

void CloudChatAdapter::sendMessages(const QString& message, const QString& systemPrompt,
                                    const QList<Message>& history, const QString& modelName,
                                    std::function<void(const QString&)> onText,
                                    std::function<void(Result<QString>)> done)
{
    (void)QtConcurrent::run(&BackgroundWork::pool(), [backend = m_backend, message, systemPrompt,
                                                      conversation = entries(history), modelName,
                                                      onText = std::move(onText), done = std::move(done)] {
        const Result<QString> answer =
            backend->service.sendMessages(message, systemPrompt, conversation, modelName, onText);
        if (done)
            done(answer);
    });
}
