/*
 * Stands in for the chat code's collaborators, so a test can see what was asked of them and choose
 * the answer. Calls are noted in public lists, and the answer comes from public fields the test
 * sets beforehand, or from a hook it installs. The sender, the model loader and the cloud client
 * call back before the call returns, unless sends are held. A local run stays open until its
 * script or the test finishes it, or it is cancelled. Code under test must therefore cope with
 * callbacks that arrive inside its own call.
 */
#pragma once

#include "chat/ChatMessageSender.h"
#include "chat/ChatWindowOpener.h"
#include "chat/CloudChatClient.h"
#include "chat/LocalInference.h"
#include "chat/LocalModelLoader.h"
#include "chat/MeetingNoteDirectory.h"

#include <QFile>
#include <QList>
#include <QSet>
#include <QStringList>

#include <functional>

// Records every send and answers with a chosen outcome.
class RecordingSender : public ChatMessageSender
{
public:
    void send(const ChatSendRequest& request, std::function<void(ChatSendOutcome)> done) override
    {
        // Recorded before the hook runs, so onSend already finds this request at the end of the
        // list.
        requests.append(request);
        if (onSend)
            onSend(request);
        if (holds) {
            held.append(done);
            return;
        }
        if (done)
            done(outcome);
    }
    // Answers the oldest send held back.
    void release(ChatSendOutcome answer)
    {
        if (held.isEmpty())
            return;
        // Taken off the list before it is called, so a send or release made from inside the
        // callback works on the remaining ones.
        const std::function<void(ChatSendOutcome)> done = held.takeFirst();
        if (done)
            done(answer);
    }
    void cancelLocalAnswer(const QString& chatId) override { cancelled.append(chatId); }

    QList<ChatSendRequest> requests;
    QStringList cancelled;
    ChatSendOutcome outcome = ChatSendOutcome::Started;
    std::function<void(const ChatSendRequest&)> onSend;
    // Sends wait for release() instead of answering at once, as while a slow server is asked.
    bool holds = false;
    QList<std::function<void(ChatSendOutcome)>> held;
};

class RecordingWindowOpener : public ChatWindowOpener
{
public:
    void openChatWindow(const ChatPtr& chat) override
    {
        opened.append(chat);
        if (onOpen)
            onOpen(chat);
    }
    QList<ChatPtr> opened;
    std::function<void(const ChatPtr&)> onOpen;
};

class FakeMeetingNotes : public MeetingNoteDirectory
{
public:
    bool containsMeetingNote(const QString& id) const override { return notes.contains(id); }
    // The two sets are independent: an id in both is a note that still exists while its deletion
    // is under way.
    bool isMeetingNoteBeingDeleted(const QString& id) const override { return deleting.contains(id); }
    QSet<QString> notes;
    QSet<QString> deleting;
};

// A model loader that answers at once, or when the test says so.
class FakeModelLoader : public LocalModelLoader
{
public:
    bool isModelLoading(const QString& name) const override { return loading.contains(name); }
    bool modelSupportsImages(const QString& name) const override
    {
        // A case-sensitive search anywhere in the name: "llava:7b" counts as taking images,
        // "LLaVA" does not.
        return name.contains(QLatin1String("llava")) || name.contains(QLatin1String("vision"));
    }
    void loadModel(const QString& name, StatusCallback onStatus, ProgressCallback onProgress,
                   std::function<void(Result<bool>)> done) override
    {
        downloadingLoads.append(name);
        answerLoad(name, onStatus, onProgress, done);
    }
    void loadInstalledModel(const QString& name, StatusCallback onStatus, ProgressCallback onProgress,
                            std::function<void(Result<bool>)> done) override
    {
        installedLoads.append(name);
        if (!installed.contains(name)) {
            // A missing model is answered with a result holding false, not with an error, and is
            // left out of loads.
            done(false);
            return;
        }
        answerLoad(name, onStatus, onProgress, done);
    }
    void selectModel(const std::optional<QString>& name, StatusCallback onStatus,
                     ProgressCallback onProgress) override
    {
        // No name means the cloud and is noted as "<cloud>". Progress stops at 0.5 and loads stays
        // untouched, so a selection never looks like a finished load.
        selections.append(name.value_or(QStringLiteral("<cloud>")));
        onStatus(QStringLiteral("Loading ") + name.value_or(QString()));
        onProgress(0.5);
    }

    QSet<QString> loading;
    // Every load that reached a model, and the loads that would have downloaded a missing one.
    QStringList loads;
    QStringList downloadingLoads;
    // The models loadInstalledModel finds; the loads it made, found or not.
    QSet<QString> installed{QStringLiteral("llama3"), QStringLiteral("llama3:8b"), QStringLiteral("llava"),
                            QStringLiteral("mistral")};
    QStringList installedLoads;
    QStringList selections;
    QStringList statuses;
    Result<bool> loadResult = true;

private:
    void answerLoad(const QString& name, const StatusCallback& onStatus, const ProgressCallback& onProgress,
                    const std::function<void(Result<bool>)>& done)
    {
        // Statuses come first, then full progress, then the result, all before the load call
        // returns.
        loads.append(name);
        for (const QString& status : statuses)
            onStatus(status);
        onProgress(1.0);
        done(loadResult);
    }
};

// A local model run the test drives: it sees each request and decides what comes out and when.
class FakeInference : public LocalInference
{
public:
    struct Run
    {
        RunId id = 0;
        LocalInferenceRequest request;
        std::function<void(const QString&)> onOutput;
        std::function<void(Result<QString>)> done;
        bool cancelled = false;
        bool imageExistedAtStart = false;
    };

    RunId run(const LocalInferenceRequest& request, std::function<void(const QString&)> onOutput,
              std::function<void(Result<QString>)> done) override
    {
        // The counter is raised first, so ids start at 1 and 0 stays the value of a run not yet
        // started.
        Run run{++m_next, request, std::move(onOutput), std::move(done)};
        // Looked up now because the image may be gone by the time the test inspects the run.
        run.imageExistedAtStart = request.imagePath && QFile::exists(*request.imagePath);
        runs.append(run);
        // The script gets the stored entry, not the local copy, so its changes last. It runs
        // before the id is returned: output can reach the caller before it knows the run's id.
        if (script)
            script(runs.last());
        return run.id;
    }
    void cancel(RunId id) override
    {
        for (Run& run : runs) {
            if (run.id == id && !run.cancelled) {
                // Marked before done is called, so a repeated cancel finds nothing to do. A
                // cancelled run ends with an empty text, not an error.
                run.cancelled = true;
                if (run.done)
                    run.done(QString());
            }
        }
    }

    QList<Run> runs;
    // Called for each new run; may emit output and finish at once.
    std::function<void(Run&)> script;

private:
    RunId m_next = 0;
};

// A cloud client that records what it was asked and streams the chosen answer.
class FakeCloudClient : public CloudChatClient
{
public:
    struct Call
    {
        QString message;
        QString systemPrompt;
        QList<Message> history;
        QString modelName;
    };
    void sendMessages(const QString& message, const QString& systemPrompt, const QList<Message>& history,
                      const QString& modelName, std::function<void(const QString&)> onText,
                      std::function<void(Result<QString>)> done) override
    {
        calls.append({message, systemPrompt, history, modelName});
        QString accumulated;
        for (const QString& delta : deltas) {
            // Passes the whole text so far, not the piece: deltas "Hel" and "lo" arrive as "Hel"
            // and "Hello".
            accumulated += delta;
            onText(accumulated);
        }
        // Checked after the deltas, so a failure can follow text that has already been streamed.
        if (failure)
            done(std::unexpected(*failure));
        else
            done(accumulated);
    }

    QList<Call> calls;
    QStringList deltas;
    std::optional<Error> failure;
};
