/*
 * Presents LLMManager and ModelDownloader as one LocalModelService. State is read straight from
 * the two objects, their signals are passed on as the service's own, and their futures are turned
 * into callbacks. A callback runs only while the context object given with it exists. A prompt run
 * is a chain of asynchronous steps, and the Run handed to the caller is the means to stop it.
 */
#include "settings/LLMManagerModelService.h"
#include "llm/Async.h"

#include "llm/LLMManager.h"
#include "llm/ModelDownloader.h"
#include "llm/ModelInference.h"

#include <QPointer>

#include <atomic>
#include <stop_token>

namespace {

// Hands a result to `done` unless the context has gone meanwhile.
template <typename T>
void answer(QFuture<T> future, QObject* self, QObject* context, std::function<void(const T&)> done)
{
    // Becomes null when the context is destroyed, so a late result finds no receiver instead of a
    // dangling pointer. A null context drops the result as well.
    QPointer<QObject> guard(context);
    Async::then(future, self, [guard, done](const T& result) {
        if (guard)
            done(result);
    });
}

// Stopping and destroying differ: stop() also silences the callbacks, while destruction only
// requests the stop, so output and done may still arrive afterwards.
class InferenceRun : public LocalModelService::Run
{
public:
    std::stop_source source;
    // Shared with the callbacks, which can outlive this object.
    std::shared_ptr<std::atomic<bool>> silenced = std::make_shared<std::atomic<bool>>(false);

    void stop() override
    {
        // Set before the stop is requested, so anything the request sets off is already silenced.
        silenced->store(true);
        source.request_stop();
    }
    ~InferenceRun() override { source.request_stop(); }
};

} // namespace

LLMManagerModelService::LLMManagerModelService(LLMManager& manager, ModelDownloader& downloader,
                                               QObject* parent)
    : LocalModelService(parent)
    , m_manager(manager)
    , m_downloader(downloader)
{
    connect(&m_manager, &LLMManager::downloadedModelsChanged, this,
            &LocalModelService::downloadedModelsChanged);
    // Whether a download is running also decides which log processLog returns, so both signals are
    // due.
    connect(&m_downloader, &ModelDownloader::isDownloadingChanged, this, [this] {
        Q_EMIT downloadStateChanged();
        Q_EMIT processLogChanged();
    });
    connect(&m_downloader, &ModelDownloader::downloadProgressChanged, this,
            &LocalModelService::downloadStateChanged);
    connect(&m_downloader, &ModelDownloader::lastLogMessageChanged, this,
            &LocalModelService::processLogChanged);
    connect(&m_manager, &LLMManager::lastLogMessageChanged, this, &LocalModelService::processLogChanged);
}

QStringList LLMManagerModelService::downloadedModels() const
{
    return m_manager.downloadedModels();
}

bool LLMManagerModelService::isDownloading() const
{
    return m_downloader.isDownloading();
}

LocalModelService::ProgressMap LLMManagerModelService::downloadProgress() const
{
    return m_downloader.downloadProgress();
}

QString LLMManagerModelService::processLog() const
{
    // Both log signals are forwarded whichever source is in use, so a listener may read the same
    // text again.
    return m_downloader.isDownloading() ? m_downloader.lastLogMessage() : m_manager.lastLogMessage();
}

void LLMManagerModelService::startServer(QObject* context, Reply<void> done)
{
    QPointer<QObject> guard(context);
    Async::then(m_manager.startServer(), this, [guard, done](const Result<void>& outcome) {
        if (guard)
            done(outcome);
    });
}

void LLMManagerModelService::localModelsSwitchedOn()
{
    m_manager.localModelsSwitchedOn();
}

void LLMManagerModelService::stopAllProcesses()
{
    m_manager.stopAllProcesses();
}

void LLMManagerModelService::refreshDownloadedModels()
{
    m_manager.refreshDownloadedModels();
}

void LLMManagerModelService::deleteModel(const QString& name, QObject* context, Reply<bool> done)
{
    answer<Result<bool>>(m_manager.deleteModel(name), this, context, done);
}

void LLMManagerModelService::downloadModel(const QString& id, QObject* context, Reply<bool> done)
{
    answer<Result<bool>>(m_manager.downloadModel(id), this, context, done);
}

std::unique_ptr<LocalModelService::Run>
LLMManagerModelService::runPrompt(const QString& model, const QString& prompt, double temperature,
                                  int maxTokens, QObject* context,
                                  std::function<void(const QString&)> onOutput, std::function<void()> done)
{
    auto run = std::make_unique<InferenceRun>();
    const std::stop_token token = run->source.get_token();
    // The callbacks hold the flag and the token, not the run, because the caller owns the run and
    // may destroy it first.
    const auto silenced = run->silenced;
    QPointer<QObject> guard(context);
    LLMManager* manager = &m_manager;
    // Output of a stopped run is dropped, so it can neither overwrite the stop note nor a newer run's text.
    auto deliver = [guard, silenced, onOutput](const QString& text) {
        if (guard && !silenced->load())
            onOutput(text);
    };
    // Carries the answer of the first step to the third, past the model listing in between.
    auto serverRunning = std::make_shared<bool>(false);
    // Reads from the inside out: server state, model list, inference, then done.
    Async::then(Async::then(Async::then(manager->isServerRunning(), this,
                                        [manager, serverRunning](bool running) {
                                            *serverRunning = running;
                                            return manager->listDownloadedModels();
                                        }),
                            this,
                            [manager, serverRunning, model, prompt, temperature, maxTokens, token,
                             deliver](const Result<QStringList>& listed) {
                                // A failed listing counts as no models and the inference is still
                                // started. A stop requested during the earlier steps is already
                                // visible in the token here.
                                return manager->modelInference().runStreamingInference(
                                    model, prompt, temperature, maxTokens, *serverRunning,
                                    listed.value_or(QStringList{}), deliver, token);
                            }),
                this, [guard, silenced, done](const ModelInference::Result&) {
                    // The result itself is not looked at: done says that the run ended, not that
                    // it succeeded. After stop() it is not called.
                    if (guard && !silenced->load())
                        done();
                });
    return run;
}
