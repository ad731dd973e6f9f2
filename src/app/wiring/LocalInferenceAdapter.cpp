/*
 * Turns each prompt request into a chain of futures: list the installed models, probe the server
 * only if that fails, run the inference with or without an image, then translate its result into
 * an answer or an Error. Every run has an entry in a map keyed by its id, which holds its stop
 * source. cancel() only signals that source; the entry goes when the last step of the chain calls
 * finish(). The map has no lock, so calls and continuations must stay on this object's thread.
 */
#include "LocalInferenceAdapter.h"
#include "llm/Async.h"

#include "llm/LLMManager.h"
#include "log/Log.h"

#include <QThread>

TALVO_LOGGING_CATEGORY(lcLocalInferenceAdapter, "LocalInferenceAdapter")

const QString LocalInferenceAdapter::errorDomain = QStringLiteral("ModelInference");

namespace {

// outcome() matches this at the very start of the delivered text and cuts it off.
const QLatin1String kErrorPrefix("Error: ");

} // namespace

LocalInferenceAdapter::LocalInferenceAdapter(LLMManager& manager, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
{}

LocalInferenceAdapter::~LocalInferenceAdapter()
{
    // The continuations below belong to this object and go with it, so a stopped run answers nobody.
    for (Running& running : m_runs)
        running.stop.request_stop();
}

LocalInference::RunId LocalInferenceAdapter::run(const LocalInferenceRequest& request,
                                                 std::function<void(const QString&)> onOutput,
                                                 std::function<void(Result<QString>)> done)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const RunId id = ++m_lastId;
    // The token is taken from the entry at once, as a reference into a QHash may not outlive a
    // later insert or removal. The token itself shares the stop state and stays usable after the
    // entry is gone.
    Running& running = m_runs[id];
    const std::stop_token stop = running.stop.get_token();
    // Shared because the steps that write and read it run after this function has returned.
    auto serverRunning = std::make_shared<bool>(false);
    // The models the send found installed are still listed: the server answered that listing, so it runs.
    // Only without one is it probed, for the sentence that says why nothing runs.
    Async::then(
        Async::then(Async::then(m_manager.knownDownloadedModels(), this,
                                [this, serverRunning](const Result<QStringList>& listed) {
                                    if (listed) {
                                        *serverRunning = true;
                                        return QtFuture::makeReadyFuture<Result<QStringList>>(
                                            Result<QStringList>(listed));
                                    }
                                    return Async::then(m_manager.isServerRunning(), this,
                                                       [serverRunning, listed](bool isRunning) {
                                                           *serverRunning = isRunning;
                                                           // The listing's error travels on whatever the probe
                                                           // said; the next step turns it into an empty list of
                                                           // models.
                                                           return listed;
                                                       });
                                }),
                    this,
                    [this, request, serverRunning, stop,
                     onOutput = std::move(onOutput)](const Result<QStringList>& listed) {
                        ModelInference& inference = m_manager.modelInference();
                        const QStringList installed = listed.value_or(QStringList());
                        // A cancel that arrives during the listing or the probe is caught here,
                        // before any command starts. The Cancelled result takes the usual way
                        // through finish(), so the entry is removed and `done` still hears of it.
                        if (stop.stop_requested())
                            return QtFuture::makeReadyFuture(
                                ModelInference::Result{ModelInference::Result::Outcome::Cancelled, {}, {}});
                        return request.imagePath
                                   ? inference.runInferenceWithImage(request.modelName, request.prompt,
                                                                     *request.imagePath, request.temperature,
                                                                     request.maxTokens, *serverRunning,
                                                                     installed, onOutput, stop)
                                   : inference.runStreamingInference(
                                         request.modelName, request.prompt, request.temperature,
                                         request.maxTokens, *serverRunning, installed, onOutput, stop);
                    }),
        this, [this, id, done = std::move(done)](const ModelInference::Result& result) {
            finish(id, done, outcome(result, m_manager.modelInference().timeLimit()));
        });
    return id;
}

void LocalInferenceAdapter::finish(RunId id, const std::function<void(Result<QString>)>& done,
                                   const Result<QString>& result)
{
    // Removed before `done` is called, so a callback that starts another run or cancels this id
    // finds the map already settled.
    m_runs.remove(id);
    if (done)
        done(result);
}

// Only asks the run to stop: the entry stays and `done` comes later, with whatever outcome the run
// then reports. An id that is unknown or already finished is ignored.
void LocalInferenceAdapter::cancel(RunId run)
{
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
        // A delivered "Error: no server" gives "no server"; delivered text without the prefix,
        // such as part of an answer, is dropped for the fallback sentence.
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
    // Leaves the switch for the return at the end, which also catches a value no case names.
    case Outcome::Failed:
        break;
    }
    // A failure after part of the answer: the part was shown while it grew, but it is no answer.
    return makeError(errorDomain, Failed, sentence(tr("The model stopped before finishing its answer.")));
}
