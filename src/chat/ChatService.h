#pragma once

#include "Error.h"
#include "chat/Chat.h"
#include "chat/ChatMessageSender.h"
#include "chat/ChatTask.h"
#include "chat/ChatUpdate.h"
#include "chat/Message.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class CloudChatClient;
class LocalLLMChatService;

// Turns a user's message in a chat into a model's answer in that chat. A turn takes the chat's processing
// lock, stores the user message and a placeholder answer, starts the local or cloud answer and releases the
// lock; the answer is then written into the placeholder as it arrives. Everything runs on the main thread.
class ChatService : public QObject, public ChatMessageSender
{
    Q_OBJECT

public:
    static const QString defaultSystemPrompt;
    static const QString errorDomain; // "ChatService"

    explicit ChatService(QObject* parent = nullptr);
    ~ChatService() override;

    // The local chat back end (required before a local turn) and the cloud client (none: cloud turns fail).
    void setLocalChatService(LocalLLMChatService* service) { m_local = service; }
    void setCloudClient(CloudChatClient* client) { m_cloud = client; }

    // Without a context this is a plain send (a cloud request gets a notice); with one the context text
    // becomes an invisible system message and the cloud can answer.
    void send(const ChatSendRequest& request, std::function<void(ChatSendOutcome)> done = {}) override;
    void cancelLocalAnswer(const QString& chatId) override;

    bool isProcessing(const QString& chatId) const { return m_processingLocks.contains(chatId); }
    static bool modelSupportsImages(const QString& modelName);

private:
    struct Turn;

    // The steps of a turn, in order. Each step that ends the turn early releases the lock and reports it.
    ChatTask runTurn(std::shared_ptr<Turn> turn);
    void logTurnStart(const std::shared_ptr<Turn>& turn);
    bool takeProcessingLock(const std::shared_ptr<Turn>& turn);
    // A plain send that cannot be answered gets a notice in the chat instead.
    bool answeredWithNotice(const std::shared_ptr<Turn>& turn);
    // What the person wrote stays in the chat, above the notice that it cannot be answered.
    void keepUserMessage(const std::shared_ptr<Turn>& turn);
    // Returns whether a new invisible context message was stored.
    bool addContextMessage(const std::shared_ptr<Turn>& turn);
    // Finds or stores the user message; returns whether a new one was stored that needs a moment to save.
    bool resolveUserMessage(const std::shared_ptr<Turn>& turn);
    bool userMessageAlreadyAnswered(const std::shared_ptr<Turn>& turn);
    void collectContextSystemMessages(const std::shared_ptr<Turn>& turn);
    void addPlaceholder(const std::shared_ptr<Turn>& turn);
    void dispatch(const std::shared_ptr<Turn>& turn, const Message& placeholder);
    ChatTask answerLocally(std::shared_ptr<Turn> turn, Message placeholder);
    ChatTask answerFromCloud(std::shared_ptr<Turn> turn, Message placeholder);
    void startAnswer(const std::shared_ptr<Turn>& turn, const Message& placeholder);

    void releaseProcessingLock(const ChatPtr& chat, const QString& requestId);
    void handleStreamUpdate(const ChatUpdate& update, const std::shared_ptr<bool>& firstUpdateHandled,
                            const std::shared_ptr<Turn>& turn, const Message& placeholder);
    void updatePlaceholderWithStreamingContent(const std::shared_ptr<Turn>& turn, const Message& placeholder,
                                               const QString& content, MessageState state);
    void updatePlaceholderWithFinalResponse(const std::shared_ptr<Turn>& turn, const Message& placeholder,
                                            const QString& text, LLMType llmType);
    void updatePlaceholderWithError(const std::shared_ptr<Turn>& turn, const QUuid& placeholderId,
                                    const Error& error);
    static QList<Message> conversationMessages(const ChatPtr& chat, const QUuid& placeholderId,
                                               const std::optional<QUuid>& leaveOut = {});
    LocalLLMChatService& local() const;

    LocalLLMChatService* m_local = nullptr;
    CloudChatClient* m_cloud = nullptr;
    QHash<QString, QString> m_processingLocks;
    // Chats whose local answer is being written, with the answers waiting for it to end: one answer at a time
    // per chat, in the order the messages were sent, so a message sent while an answer streams does not cut
    // it.
    QHash<QString, std::vector<std::function<void()>>> m_localAnswers;
    // Turns waiting for the check of their model, their question not stored yet.
    std::vector<std::shared_ptr<Turn>> m_checking;
    // Streaming saves, per chat, so one chat's answer never holds back another's save.
    QHash<QString, double> m_lastSave;
};
