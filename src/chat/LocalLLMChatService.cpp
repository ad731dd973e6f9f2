/*
 * Turns one chat request into a load of the model, a run and a stream of updates, written as two
 * coroutines: one for text, one for an image kept in a temporary file while the run lasts. Both
 * load first, then stop the requester's earlier run, register a new shared run record and wait for
 * the result. Streamed output, delayed updates and cancellation meet in that record, whose flags
 * decide whether an update may still be shown. The map from requester to record holds just the
 * current run, so an older run must not remove a newer entry when it ends.
 */
#include "chat/LocalLLMChatService.h"

#include "chat/ModelContextService.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "log/Log.h"
#include "paths/AppPaths.h"
#include "scheduler/Scheduler.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QUuid>

TALVO_LOGGING_CATEGORY(lcLocalLLMChatService, "LocalLLMChatService")

const QString LocalLLMChatService::errorDomain = QStringLiteral("LocalLLMChatService");

// State shared by the coroutine, the map and the queued output handlers. The shared pointer keeps
// it alive after cancelCurrentTask has taken it out of the map, so a late handler can still read
// the flags and drop its text.
struct LocalLLMChatService::Run
{
    // Stays 0 until the back end's run call has returned an id; cancelCurrentTask passes it on to
    // stop that run.
    LocalInference::RunId id = 0;
    bool cancelled = false;
    // Set once the result is in; from then on queued output and the delayed first answer are
    // ignored.
    bool finished = false;
    bool firstDelivery = true;
    // Numbers the text deliveries, so that a delayed update can tell whether newer output has
    // arrived since it was scheduled.
    int deliveries = 0;
};

namespace {

void info(const QString& line)
{
    Log::console(lcLocalLLMChatService(), line);
}

} // namespace

// Both pointers are borrowed and must outlive the requests that use them. Either may be null:
// without a loader a text request ends with ModelNotLoaded and an image request with
// ImagesNotSupported; without an inference object a request ends with ModelNotLoaded once the load
// has succeeded.
LocalLLMChatService::LocalLLMChatService(LocalModelLoader* loader, LocalInference* inference, QObject* parent)
    : QObject(parent)
    , m_loader(loader)
    , m_inference(inference)
{}

// One error serves two cases: a run that was cancelled and a run that ended without usable text. A
// caller cannot tell them apart by the code.
Error LocalLLMChatService::interrupted()
{
    return Error{errorDomain, Interrupted, QStringLiteral("The model was interrupted. Please try again.")};
}

void LocalLLMChatService::sendMessage(const QString& requester, const QString& message,
                                      const QString& modelName, const QString& systemPrompt, MessageMode mode,
                                      const QList<Message>& history, UpdateCallback onUpdate,
                                      DoneCallback done, ProgressCallback onProgress)
{
    runText(requester, message, modelName, systemPrompt, mode, history, std::move(onUpdate), std::move(done),
            std::move(onProgress));
}

void LocalLLMChatService::sendMessageWithImage(const QString& requester, const QString& message,
                                               const QByteArray& imageData, const QString& modelName,
                                               MessageMode mode, UpdateCallback onUpdate, DoneCallback done,
                                               ProgressCallback onProgress)
{
    runImage(requester, message, imageData, modelName, mode, std::move(onUpdate), std::move(done),
             std::move(onProgress));
}

void LocalLLMChatService::cancelCurrentTask(const QString& requester)
{
    // Taking the entry out first makes hasRunningRequest answer false at once, although the back
    // end may still be winding the run down.
    const std::shared_ptr<Run> run = m_runs.take(requester);
    if (!run)
        return;
    // Set before the back end is told, so output already queued is dropped. The coroutine wakes
    // when the run's done call arrives, sees the flag and reports the interruption; nothing is
    // reported from here.
    run->cancelled = true;
    if (m_inference)
        m_inference->cancel(run->id);
    info(QStringLiteral("Cancelled current chat task"));
}

// Wraps the loader's callbacks into something a coroutine can await. The callbacks are copied into
// the lambdas because the loader may call them after this method has returned.
ChatCallback<Result<bool>> LocalLLMChatService::loadModel(const QString& modelName,
                                                          const UpdateCallback& onUpdate,
                                                          const ProgressCallback& onProgress)
{
    QPointer<LocalLLMChatService> self(this);
    LocalModelLoader* loader = m_loader;
    return chatCallback<Result<bool>>(this, [self, loader, modelName, onUpdate, onProgress](auto done) {
        if (!loader) {
            done(makeError(errorDomain, ModelNotLoaded, QStringLiteral("Local models are not available")));
            return;
        }
        // A send never downloads a model: that is the person's choice, made in Settings.
        loader->loadInstalledModel(
            modelName,
            [self, onUpdate](const QString& status) {
                // Status text is queued to the service's thread, where the receiver may touch the
                // interface. Progress below is passed on directly, on whichever thread the loader
                // calls from.
                if (self)
                    QMetaObject::invokeMethod(
                        self.data(), [onUpdate, status] { onUpdate(ChatUpdate::status(status)); },
                        Qt::QueuedConnection);
            },
            [onProgress](double progress) {
                qCInfo(lcLocalLLMChatService).noquote()
                    << QStringLiteral("Model loading progress: %1").arg(progress, 0, 'f', 2);
                if (onProgress)
                    onProgress(progress);
            },
            done);
    });
}

// Sorts a load result into three cases: an error, a false value meaning the model is not
// installed, and true, which gives nullopt. Both failures are shown through onUpdate here, so the
// callers only have to pass the returned error to done.
std::optional<Error> LocalLLMChatService::loadFailure(const Result<bool>& loaded, const QString& modelName,
                                                      const UpdateCallback& onUpdate) const
{
    Error error;
    if (!loaded) {
        error = loaded.error();
    } else if (!*loaded) {
        error =
            Error{errorDomain, ModelNotInstalled,
                  QStringLiteral("%1 is not installed. Choose another model in the model menu, or download "
                                 "it in Settings.")
                      .arg(modelName)};
        qCWarning(lcLocalLLMChatService).noquote() << error.message;
        onUpdate(ChatUpdate::error(error.message));
        return error;
    } else {
        return std::nullopt;
    }
    qCWarning(lcLocalLLMChatService).noquote()
        << QStringLiteral("Error loading model: %1").arg(error.message);
    // The prefix is for display only; the returned error keeps the loader's own domain, code and
    // message.
    onUpdate(ChatUpdate::error(QStringLiteral("Error loading model: ") + error.message));
    return error;
}

// The parameters are taken by value because a coroutine outlives the call that started it:
// references to the caller's strings or history could dangle after the first co_await. Each way
// out calls done once and then returns.
ChatTask LocalLLMChatService::runText(QString requester, QString message, QString modelName,
                                      QString systemPrompt, MessageMode mode, QList<Message> history,
                                      UpdateCallback onUpdate, DoneCallback done, ProgressCallback onProgress)
{
    info(QStringLiteral("Sending message to local LLM model: %1 in %2 mode").arg(modelName, rawValue(mode)));
    // Named awaitables: temporaries inside co_await are not destroyed reliably when a waiting sequence is
    // dropped.
    auto loading = loadModel(modelName, onUpdate, onProgress);
    const Result<bool> loaded = co_await loading;
    if (const std::optional<Error> failure = loadFailure(loaded, modelName, onUpdate)) {
        done(std::unexpected(*failure));
        co_return;
    }
    if (!m_inference) {
        done(makeError(errorDomain, ModelNotLoaded, QStringLiteral("Local models are not available")));
        co_return;
    }
    // The earlier run is stopped only now, after the load: if the new model fails to load, an
    // answer still being written for this requester goes on undisturbed.
    cancelCurrentTask(requester);
    auto run = std::make_shared<Run>();
    m_runs.insert(requester, run);

    LocalInferenceRequest request;
    request.modelName = modelName;
    request.prompt = buildPrompt(message, systemPrompt, mode, history);
    Log::userContent(lcLocalLLMChatService(),
                     QStringLiteral("Running streaming inference with model: %1, prompt: %2...")
                         .arg(modelName, firstCharacters(request.prompt, 200)));
    request.maxTokens = ModelContextService::getMaxTokens(mode, modelName);
    request.temperature = UserDefaults::shared().get(DefaultsKeys::localLLMTemperature);

    QPointer<LocalLLMChatService> self(this);
    LocalInference* inference = m_inference;
    // Output arrives on any thread; each delivery is handled on the main thread in arrival order.
    auto onOutput = [self, run, onUpdate](const QString& output) {
        if (!self)
            return;
        // Queued on the service object, so Qt discards the call if the service is destroyed before
        // it is handled. The output is captured by copy because the reference is only good during
        // the callback.
        QMetaObject::invokeMethod(
            self.data(),
            [self, run, onUpdate, output] {
                // Tested when the handler runs, not when it is queued: the run may have ended or
                // been cancelled in between.
                if (run->finished || run->cancelled)
                    return;
                // Shown as it will be kept: the whole output so far, an "Assistant:" inside it included.
                const QString text = finalAnswerText(output);
                const int delivery = ++run->deliveries;
                if (run->firstDelivery) {
                    run->firstDelivery = false;
                    onUpdate(ChatUpdate::status(kThinkingText));
                    // The first text waits briefly so that "Thinking..." can be seen. If delivery
                    // 1 brings "He" and nothing follows, "He" appears after the delay. If delivery
                    // 2 brings "Hello" sooner, it is shown at once, the counter is 2, and the
                    // delayed update for 1 does nothing.
                    Scheduler::shared().after(0.3, self, [run, onUpdate, text, delivery] {
                        // A later delivery already showed newer text; this one would step back.
                        if (run->finished || run->cancelled || run->deliveries != delivery || text.isEmpty())
                            return;
                        onUpdate(ChatUpdate::answer(text));
                    });
                    return;
                }
                if (!text.isEmpty())
                    onUpdate(ChatUpdate::answer(text));
            },
            Qt::QueuedConnection);
    };
    auto running = chatCallback<Result<QString>>(this, [run, inference, request, onOutput](auto finished) {
        run->id = inference->run(request, onOutput, finished);
    });
    const Result<QString> result = co_await running;

    // Must come before the final update below; otherwise a handler still in the queue could
    // replace the full answer with a shorter one.
    run->finished = true;
    // A newer request may have put its own run under this requester while this one was stopping;
    // removing by key alone would make that run impossible to cancel.
    if (m_runs.value(requester) == run)
        m_runs.remove(requester);
    // Checked before the result, so a cancelled run counts as interrupted even if the back end
    // returned text or an error of its own.
    if (run->cancelled) {
        done(std::unexpected(interrupted()));
        co_return;
    }
    if (!result) {
        done(std::unexpected(result.error()));
        co_return;
    }
    // The stored answer is the whole output: the model may write "Assistant:" itself (a sample chat log,
    // a role-play), and what precedes it is part of the answer.
    const QString answer = finalAnswerText(*result);
    // A status text standing alone is no answer and must not be stored as one. Only an exact match
    // is refused: a longer answer that contains "Thinking..." passes.
    if (answer.isEmpty() || answer == kThinkingText || answer == kLoadingModelText ||
        answer == QLatin1String("Model is ready")) {
        qCCritical(lcLocalLLMChatService).noquote()
            << QStringLiteral("Final response was empty or just status messages");
        done(std::unexpected(interrupted()));
        co_return;
    }
    Log::userContent(
        lcLocalLLMChatService(),
        QStringLiteral("Task completed, sending final response: %1...").arg(firstCharacters(answer, 50)));
    // Needed even after streaming: the last deliveries may have been dropped by the finished flag,
    // and a quick run may have shown nothing but "Thinking...".
    onUpdate(ChatUpdate::answer(answer));
    done(answer);
}

// Follows the same course as runText, with a check for image support before the load and a
// temporary file around the run. Neither a system prompt nor the history is sent: the model gets
// the question and the picture.
ChatTask LocalLLMChatService::runImage(QString requester, QString message, QByteArray imageData,
                                       QString modelName, MessageMode mode, UpdateCallback onUpdate,
                                       DoneCallback done, ProgressCallback onProgress)
{
    info(QStringLiteral("Sending message with image to vision model: %1 in %2 mode")
             .arg(modelName, rawValue(mode)));
    // Asked before loading, so a model that cannot read images costs no load and leaves the
    // requester's earlier run alone.
    if (!m_loader || !m_loader->modelSupportsImages(modelName)) {
        const QString text =
            QStringLiteral("Error: Model %1 does not support images. Please use a vision model like "
                           "llava, llama3.2-vision, or minicpm-v.")
                .arg(modelName);
        qCCritical(lcLocalLLMChatService).noquote() << text;
        onUpdate(ChatUpdate::error(text));
        done(makeError(errorDomain, ImagesNotSupported, text));
        co_return;
    }
    // Named awaitables: temporaries inside co_await are not destroyed reliably when a waiting sequence is
    // dropped.
    auto loading = loadModel(modelName, onUpdate, onProgress);
    const Result<bool> loaded = co_await loading;
    if (const std::optional<Error> failure = loadFailure(loaded, modelName, onUpdate)) {
        done(std::unexpected(*failure));
        co_return;
    }
    if (!m_inference) {
        done(makeError(errorDomain, ModelNotLoaded, QStringLiteral("Local models are not available")));
        co_return;
    }
    cancelCurrentTask(requester);

    // The image goes to a file only this user can read, in the private runtime folder.
    const QString folder = AppPaths::runtimeDir();
    const QString path =
        folder.isEmpty()
            ? QString()
            : QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                                    QStringLiteral(".png"));
    QFile file(path);
    // The order matters: an empty path stops before open, NewOnly refuses a file that already
    // exists, and the permissions apply from creation. A short write counts as failure, and flush
    // brings out errors that buffering would hide until later.
    const bool written =
        !path.isEmpty() &&
        file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner) &&
        file.write(imageData) == imageData.size() && file.flush();
    // Closed before the run starts, since the back end gets the path and opens the file itself.
    file.close();
    if (!written) {
        const QString description =
            path.isEmpty() ? QStringLiteral("no private folder for temporary files") : file.errorString();
        const QString text = QStringLiteral("Error saving image to temporary file: ") + description;
        qCCritical(lcLocalLLMChatService).noquote() << text;
        // A failed write may leave part of the picture behind.
        QFile::remove(path);
        onUpdate(ChatUpdate::error(text));
        done(makeError(errorDomain, ImageFileNotWritten, text));
        co_return;
    }
    info(QStringLiteral("Image saved to temporary file: ") + path);

    auto run = std::make_shared<Run>();
    m_runs.insert(requester, run);
    const QString question = message.isEmpty() ? QStringLiteral("What's in this image?") : message;
    onUpdate(ChatUpdate::status(QStringLiteral("Processing image with %1...").arg(modelName)));

    LocalInferenceRequest request;
    request.modelName = modelName;
    request.prompt = question;
    request.imagePath = path;
    request.maxTokens = ModelContextService::getMaxTokens(mode, modelName);
    request.temperature = UserDefaults::shared().get(DefaultsKeys::localLLMTemperature);

    auto box = std::make_shared<QString>();
    QPointer<LocalLLMChatService> self(this);
    LocalInference* inference = m_inference;
    auto onOutput = [self, run, box, onUpdate](const QString& output) {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [run, box, onUpdate, output] {
                if (run->finished || run->cancelled)
                    return;
                *box = output;
                onUpdate(ChatUpdate::answer(output));
            },
            Qt::QueuedConnection);
    };
    auto running = chatCallback<Result<QString>>(this, [run, inference, request, onOutput](auto finished) {
        run->id = inference->run(request, onOutput, finished);
    });
    const Result<QString> result = co_await running;

    // Removed as soon as the run has ended and before the branches below, so success, failure and
    // cancellation all clean up the picture.
    QFile::remove(path);
    run->finished = true;
    if (m_runs.value(requester) == run)
        m_runs.remove(requester);
    if (run->cancelled) {
        done(std::unexpected(interrupted()));
        co_return;
    }
    if (!result) {
        done(std::unexpected(result.error()));
        co_return;
    }
    if (box->isEmpty())
        *box = *result;
    if (*box != *result)
        onUpdate(ChatUpdate::answer(*box));
    // Trimming serves this test alone: an answer of nothing but whitespace is refused, while any
    // other keeps its outer whitespace when it goes to done.
    if (box->trimmed().isEmpty()) {
        done(std::unexpected(interrupted()));
        co_return;
    }
    done(*box);
}

// Used for the growing output and the final text alike, so both look the same. " Assistant: Hi" is
// trimmed, loses the 10 characters of the marker and is trimmed again to "Hi". One leading marker
// is removed at most, and the match is case-sensitive.
QString LocalLLMChatService::finalAnswerText(const QString& output)
{
    QString answer = output.trimmed();
    // Only an echo of the prompt's closing marker goes.
    if (answer.startsWith(QLatin1String("Assistant:")))
        answer = answer.mid(10).trimmed();
    return answer;
}

// Builds a plain transcript that ends with an open "Assistant:" for the model to continue. With
// system prompt "S", history [user "Hi"] and message "Hi", the result is "S", "User: Hi" and
// "Assistant:", separated by blank lines. With message "Bye", a "User: Bye" turn comes before the
// marker.
QString LocalLLMChatService::buildPrompt(const QString& message, const QString& systemPrompt,
                                         MessageMode mode, const QList<Message>& history)
{
    // A utility request stands alone: the history is ignored, even when one is passed.
    if (mode == MessageMode::Utility)
        return systemPrompt + QStringLiteral("\n\nUser: ") + message + QStringLiteral("\n\nAssistant:");
    QString prompt = systemPrompt + QStringLiteral("\n\n");
    qCDebug(lcLocalLLMChatService) << "Building prompt with" << history.size() << "messages";
    for (qsizetype index = 0; index < history.size(); ++index) {
        const Message& entry = history.at(index);
        // Any role other than exactly "user" is labelled Assistant, "system" included.
        const QString label =
            entry.role == QLatin1String("user") ? QStringLiteral("User") : QStringLiteral("Assistant");
        // The user's words reach the log only with verbose logging.
        Log::userContent(lcLocalLLMChatService(), QStringLiteral("  Message %1: role=%2, content=%3...")
                                                      .arg(index)
                                                      .arg(label, firstCharacters(entry.content, 30)));
        prompt += label + QStringLiteral(": ") + entry.content + QStringLiteral("\n\n");
    }
    const Message* lastUser = nullptr;
    // Searches from the end because a reply or placeholder may follow the newest user message. The
    // caller may have stored the message already, and adding it again would ask the question
    // twice.
    for (auto it = history.crbegin(); it != history.crend(); ++it) {
        if (it->role == QLatin1String("user")) {
            lastUser = &*it;
            break;
        }
    }
    if (lastUser && lastUser->content == message) {
        qCDebug(lcLocalLLMChatService) << "Skipping duplicate user message (already in history)";
        prompt += QStringLiteral("Assistant:");
    } else {
        Log::userContent(lcLocalLLMChatService(),
                         QStringLiteral("Adding current user message: %1... (was not in message history)")
                             .arg(firstCharacters(message, 30)));
        prompt += QStringLiteral("User: ") + message + QStringLiteral("\n\nAssistant:");
    }
    return prompt;
}
