#include "settings/LLMManagerModelService.h"

#include "llm/BackgroundWork.h"
#include "llm/LLMManager.h"
#include "llm/ModelDownloader.h"
#include "llm/ModelInference.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent>

#include <atomic>
#include <stop_token>

namespace {

// Runs `work` on the worker pool and hands its result to `done` on the context's thread, unless the context
// has gone meanwhile.
template <typename T>
void runInBackground(QObject* context, std::function<T()> work, std::function<void(const T&)> done)
{
    QPointer<QObject> guard(context);
    QFuture<T> future = QtConcurrent::run(&BackgroundWork::pool(), std::move(work));
    auto* watcher = new QFutureWatcher<T>();
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, guard, done] {
        const T result = watcher->result();
        watcher->deleteLater();
        if (guard)
            done(result);
    });
    watcher->setFuture(future);
}

class InferenceRun : public LocalModelService::Run
{
public:
    std::stop_source source;
    std::shared_ptr<std::atomic<bool>> silenced = std::make_shared<std::atomic<bool>>(false);

    void stop() override
    {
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
    return m_downloader.isDownloading() ? m_downloader.lastLogMessage() : m_manager.lastLogMessage();
}

void LLMManagerModelService::startServer(QObject* context, Reply<void> done)
{
    QPointer<QObject> guard(context);
    m_manager.startServer().then(this, [guard, done](const Result<void>& outcome) {
        if (guard)
            done(outcome);
    });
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
    LLMManager* manager = &m_manager;
    runInBackground<Result<bool>>(
        context, [manager, name] { return manager->deleteModel(name); }, done);
}

void LLMManagerModelService::downloadModel(const QString& id, QObject* context, Reply<bool> done)
{
    LLMManager* manager = &m_manager;
    runInBackground<Result<bool>>(
        context, [manager, id] { return manager->downloadModel(id); }, done);
}

std::unique_ptr<LocalModelService::Run>
LLMManagerModelService::runPrompt(const QString& model, const QString& prompt, double temperature,
                                  int maxTokens, QObject* context,
                                  std::function<void(const QString&)> onOutput, std::function<void()> done)
{
    auto run = std::make_unique<InferenceRun>();
    const std::stop_token token = run->source.get_token();
    const auto silenced = run->silenced;
    QPointer<QObject> guard(context);
    LLMManager* manager = &m_manager;
    // Output of a stopped run is dropped, so it can neither overwrite the stop note nor a newer run's text.
    auto deliver = [guard, silenced, onOutput](const QString& text) {
        if (guard && !silenced->load())
            onOutput(text);
    };
    runInBackground<int>(
        context,
        [manager, model, prompt, temperature, maxTokens, token, deliver, guard]() {
            const bool serverRunning = manager->isServerRunning();
            const QStringList models = manager->listDownloadedModels().value_or(QStringList{});
            manager->modelInference().runStreamingInference(
                model, prompt, temperature, maxTokens, serverRunning, models,
                [deliver, guard](const QString& text) {
                    // The checks before the program starts answer on this worker thread.
                    if (BackgroundWork::isMainThread())
                        deliver(text);
                    else if (guard)
                        QMetaObject::invokeMethod(
                            guard.data(), [deliver, text] { deliver(text); }, Qt::QueuedConnection);
                },
                token);
            return 0;
        },
        [silenced, done](const int&) {
            if (!silenced->load())
                done();
        });
    return run;
}
