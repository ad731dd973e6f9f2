/*
 * Sends a chat exchange through LiteLLMService: the history is turned into the service's entries,
 * text is passed on through onText, and the final result goes to done. The service and its
 * authorizer live together in a shared Backend, which each exchange holds as well as the adapter.
 */
#include "CloudChatAdapter.h"
#include "llm/Async.h"

#include "llm/RequestAuthorizer.h"

// The parameter is already moved from when the service is built, so this->authorizer is needed to
// reach the member. It also relies on authorizer being declared before service.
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
    // The exchange keeps the service and its authorizer alive until it has answered.
    const std::shared_ptr<Backend> backend = m_backend;
    Async::then(
        backend->service.sendMessages(message, systemPrompt, entries(history), modelName, std::move(onText)),
        &backend->service, [backend, done = std::move(done)](const Result<QString>& answer) {
            // An empty done is allowed: the answer is then dropped.
            if (done)
                done(answer);
        });
}
