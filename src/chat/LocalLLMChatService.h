#pragma once

#include "Error.h"
#include "chat/ChatTask.h"
#include "chat/ChatUpdate.h"
#include "chat/LocalInference.h"
#include "chat/LocalModelLoader.h"
#include "chat/Message.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// Sends one chat turn to a local model: loads the model (never downloading one), flattens the conversation
// into a User/Assistant transcript, runs it and reports what the user should see (loading status,
// "Thinking...", the growing answer) through `onUpdate`, on the main thread. Each request belongs to a
// requester (a chat id); a new request stops only the running request of the same requester, so one chat
// never cancels another's answer.
class LocalLLMChatService : public QObject
{
    Q_OBJECT

public:
    using UpdateCallback = std::function<void(const ChatUpdate&)>;
    using DoneCallback = std::function<void(Result<QString>)>;
    // Model-loading progress from 0 to 1; may arrive on any thread.
    using ProgressCallback = std::function<void(double)>;

    static const QString errorDomain; // "LocalLLMChatService"
    enum ErrorCode
    {
        ModelNotLoaded = 1,
        ImagesNotSupported = 4,
        Interrupted = 5,
        ImageFileNotWritten = 6,
        ModelNotInstalled = 7,
    };

    LocalLLMChatService(LocalModelLoader* loader, LocalInference* inference, QObject* parent = nullptr);

    LocalModelLoader* modelLoader() const { return m_loader; }

    void sendMessage(const QString& requester, const QString& message, const QString& modelName,
                     const QString& systemPrompt, MessageMode mode, const QList<Message>& history,
                     UpdateCallback onUpdate, DoneCallback done, ProgressCallback onProgress = {});
    void sendMessageWithImage(const QString& requester, const QString& message, const QByteArray& imageData,
                              const QString& modelName, MessageMode mode, UpdateCallback onUpdate,
                              DoneCallback done, ProgressCallback onProgress = {});
    // Stops the running request of this requester, if any.
    void cancelCurrentTask(const QString& requester);
    bool hasRunningRequest(const QString& requester) const { return m_runs.contains(requester); }

    static QString buildPrompt(const QString& message, const QString& systemPrompt, MessageMode mode,
                               const QList<Message>& history);
    // The answer as it is shown and stored: the run's whole output, trimmed, without a leading
    // "Assistant:" echo.
    static QString finalAnswerText(const QString& output);

private:
    struct Run;

    ChatTask runText(QString requester, QString message, QString modelName, QString systemPrompt,
                     MessageMode mode, QList<Message> history, UpdateCallback onUpdate, DoneCallback done,
                     ProgressCallback onProgress);
    ChatTask runImage(QString requester, QString message, QByteArray imageData, QString modelName,
                      MessageMode mode, UpdateCallback onUpdate, DoneCallback done,
                      ProgressCallback onProgress);
    // Loads the model; reports failures through onUpdate and returns them.
    ChatCallback<Result<bool>> loadModel(const QString& modelName, const UpdateCallback& onUpdate,
                                         const ProgressCallback& onProgress);
    std::optional<Error> loadFailure(const Result<bool>& loaded, const QString& modelName,
                                     const UpdateCallback& onUpdate) const;
    static Error interrupted();

    LocalModelLoader* m_loader = nullptr;
    LocalInference* m_inference = nullptr;
    QHash<QString, std::shared_ptr<Run>> m_runs;
};
