#include "LocalInferenceAdapter.h"

#include "llm/BackgroundWork.h"
#include "llm/LLMManager.h"
#include "log/Log.h"

#include <QtConcurrent>

TALVO_LOGGING_CATEGORY(lcLocalInferenceAdapter, "LocalInferenceAdapter")

const QString LocalInferenceAdapter::errorDomain = QStringLiteral("ModelInference");

namespace {

const QLatin1String kErrorPrefix("Error: ");

} // namespace

LocalInferenceAdapter::LocalInferenceAdapter(LLMManager& manager, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
{}

LocalInferenceAdapter::~LocalInferenceAdapter()
{
    QHash<RunId, Running> runs;
    {
        QMutexLocker lock(&m_mutex);
        runs = std::exchange(m_runs, {});
    }
    for (Running& running : runs)
        running.stop.request_stop();
    // Waiting keeps the main thread's events going: a run hands its output to the main thread.
    for (Running& running : runs)
        BackgroundWork::await(running.work);
}

LocalInference::RunId LocalInferenceAdapter::run(const LocalInferenceRequest& request,
                                                 std::function<void(const QString&)> onOutput,
                                                 std::function<void(Result<QString>)> done)
{
    QMutexLocker lock(&m_mutex);
    const RunId id = ++m_lastId;
    Running& running = m_runs[id];
    LLMManager* manager = &m_manager;
    running.work = QtConcurrent::run(
        &BackgroundWork::pool(), [this, id, manager, request, onOutput = std::move(onOutput),
                                  done = std::move(done), stop = running.stop.get_token()] {
            const bool serverRunning = manager->isServerRunning();
            const QStringList installed = manager->listDownloadedModels().value_or(QStringList());
            ModelInference& inference = manager->modelInference();
            const ModelInference::Result result =
                request.imagePath
                    ? inference.runInferenceWithImage(request.modelName, request.prompt, *request.imagePath,
                                                      request.temperature, request.maxTokens, serverRunning,
                                                      installed, onOutput, stop)
                    : inference.runStreamingInference(request.modelName, request.prompt, request.temperature,
                                                      request.maxTokens, serverRunning, installed, onOutput,
                                                      stop);
            const Result<QString> answer = outcome(result, inference.timeLimit());
            // Posted after the run's own output deliveries, so `done` comes last. The destructor waits for
            // this worker, so `this` is alive here; a delivery still queued when it goes is dropped with it.
            QMetaObject::invokeMethod(
                this, [this, id, done, answer] { finish(id, done, answer); }, Qt::QueuedConnection);
        });
    return id;
}

void LocalInferenceAdapter::finish(RunId id, const std::function<void(Result<QString>)>& done,
                                   const Result<QString>& result)
{
    {
        QMutexLocker lock(&m_mutex);
        m_runs.remove(id);
    }
    if (done)
        done(result);
}

void LocalInferenceAdapter::cancel(RunId run)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_runs.find(run);
    if (it == m_runs.end())
        return;
    qCInfo(lcLocalInferenceAdapter).noquote() << QStringLiteral("Stopping inference run %1").arg(run);
    it->stop.request_stop();
}

Result<QString> LocalInferenceAdapter::outcome(const ModelInference::Result& result, double timeLimit)
{
    using Outcome = ModelInference::Result::Outcome;
    // The sentence the run delivered when it had no answer to show, without its "Error: ".
    const auto sentence = [&](const QString& otherwise) {
        return result.delivered.startsWith(kErrorPrefix) ? result.delivered.mid(kErrorPrefix.size())
                                                         : otherwise;
    };
    switch (result.outcome) {
    case Outcome::Completed:
        return result.text;
    case Outcome::Cancelled:
        return makeError(errorDomain, Cancelled, tr("The model was interrupted. Please try again."));
    case Outcome::TimedOut:
        return makeError(
            errorDomain, TimedOut,
            sentence(tr("Inference timed out after %1 seconds. Please try again.").arg(timeLimit)));
    case Outcome::Failed:
        break;
    }
    // A failure after part of the answer: the part was shown while it grew, but it is no answer.
    return makeError(errorDomain, Failed, sentence(tr("The model stopped before finishing its answer.")));
}
