/*
 * Brings a local model into use along two paths that share a counted loading set. A load starts
 * the server, lists the installed models, downloads a missing one unless told to refuse, and runs
 * a short warm-up inference, holding a claim throughout. A preload takes similar steps as a chain
 * of callbacks around one shared record, but waits a limited time for other claims before it warms
 * the model up under its own. Selecting a model builds on the load and stores the choice once that
 * has succeeded.
 */
#include "ModelLoader.h"
#include "Async.h"

#include "LLMError.h"
#include "LLMManager.h"
#include "ModelInference.h"
#include "ModelNames.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "log/Log.h"
#include "notifications/NotificationCenter.h"

#include "scheduler/Scheduler.h"

#include <QPromise>
#include <QThread>

TALVO_LOGGING_CATEGORY(lcModelLoader, "ModelLoader")

namespace {

// Read afresh on each call, so a changed setting takes effect with the next preload or selection.
// loadModel itself does not ask.
bool localModelsEnabled()
{
    return UserDefaults::shared().get(DefaultsKeys::localLLMEnabled);
}

void info(const QString& line)
{
    Log::console(lcModelLoader(), line);
}

void error(const QString& line)
{
    Log::warning(lcModelLoader(), line);
}

QString listText(const QStringList& list)
{
    return QStringLiteral("[") + list.join(QStringLiteral(", ")) + QStringLiteral("]");
}

using Loaded = Result<bool>;

// For steps that know their answer without waiting but must return the same future type as those
// that do wait.
QFuture<Loaded> readyLoaded(Loaded value)
{
    return QtFuture::makeReadyFuture<Loaded>(std::move(value));
}

// Answers with an ordinary false, not an error, because a missing model is an expected outcome
// when downloads are refused. Both the quick check in loadModel and the later one in runLoadTask
// end here.
Loaded notInstalled(const QString& modelName, const ModelLoader::StatusHandler& onStatus)
{
    info(QStringLiteral("Model %1 is not installed; not downloading it").arg(modelName));
    if (onStatus)
        onStatus(QStringLiteral("Model is not installed"));
    return false;
}

} // namespace

// The stop handle of one full load. startLoadTask files it in m_activeLoadingTasks under the model
// name, and cancelExistingLoadingTask takes it out and requests the stop. The token handed to the
// load shares the stop state, so it still sees the request after the map has dropped this object.
struct ModelLoader::LoadTask
{
    std::stop_source stop;
};

ModelLoader::ModelLoader(LLMManager& manager, QObject* parent)
    : QObject(parent)
    , m_manager(&manager)
{}

ModelLoader::~ModelLoader() = default;

bool ModelLoader::modelSupportsImages(const QString& modelName)
{
    return ModelNames::supportsImages(modelName);
}

// Answers 0 for a model without an entry. The lock ends with this call, so the number may be out
// of date by the time the caller acts on it. Do not call this while holding m_loadingMutex, which
// is not recursive.
int ModelLoader::claimCount(const QString& modelName) const
{
    QMutexLocker lock(&m_loadingMutex);
    return m_loadingModels.value(modelName, 0);
}

bool ModelLoader::isModelLoading(const QString& modelName) const
{
    const bool loading = claimCount(modelName) > 0;
    qCInfo(lcModelLoader).noquote() << QStringLiteral("Checking if model %1 is loading: %2")
                                           .arg(modelName,
                                                loading ? QStringLiteral("Yes") : QStringLiteral("No"));
    if (!loading)
        qCInfo(lcModelLoader).noquote() << QStringLiteral("Model %1 is ready to use").arg(modelName);
    return loading;
}

// Adds one claim, creating the entry at zero first if needed. Each call needs one matching
// removeFromLoadingSet, or the model stays listed as loading.
void ModelLoader::addToLoadingSet(const QString& modelName)
{
    {
        QMutexLocker lock(&m_loadingMutex);
        ++m_loadingModels[modelName];
    }
    qCInfo(lcModelLoader).noquote() << QStringLiteral("Added model %1 to loading set").arg(modelName);
}

// Drops one claim and erases the entry when the count reaches zero, so the keys of the hash are
// the models that still have a claim. Two overlapping loads go from 2 to 1 to erased. A removal
// without a claim finds no entry and changes nothing, which keeps counts from going negative.
void ModelLoader::removeFromLoadingSet(const QString& modelName)
{
    {
        QMutexLocker lock(&m_loadingMutex);
        auto it = m_loadingModels.find(modelName);
        if (it != m_loadingModels.end() && --it.value() <= 0)
            m_loadingModels.erase(it);
    }
    qCInfo(lcModelLoader).noquote() << QStringLiteral("Removed model %1 from loading set").arg(modelName);
}

// take() removes the entry and gives a null pointer when there is none, so a model without a task
// is left alone. Requesting the stop does not wait for the earlier load to end; that load gives
// back its own claim in startLoadTask's continuation.
void ModelLoader::cancelExistingLoadingTask(const QString& modelName)
{
    QMutexLocker lock(&m_tasksMutex);
    if (const std::shared_ptr<LoadTask> task = m_activeLoadingTasks.take(modelName)) {
        task->stop.request_stop();
        qCInfo(lcModelLoader).noquote()
            << QStringLiteral("Cancelled existing loading task for model: %1").arg(modelName);
    }
}

// Turns a timer into a future, so a wait can be one more step in a chain without blocking the
// thread. QPromise cannot be copied, so the callback holds it through a shared pointer, which also
// keeps it alive after this function has returned.
QFuture<void> ModelLoader::pause(double seconds)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    Scheduler::shared().after(seconds, this, [promise] { promise->finish(); });
    return future;
}

// Asks for the server state, then for the installed models, and hands both to the inference. The
// first answer sits in a shared bool because the second continuation receives just the list. A
// failed listing is passed on as an empty list and does not end the warm-up.
QFuture<ModelInference::Result> ModelLoader::warmUp(const QString& modelName, double temperature,
                                                    std::stop_token stop)
{
    auto running = std::make_shared<bool>(false);
    return Async::then(Async::then(m_manager->isServerRunning(), this,
                                   [this, running](bool isRunning) {
                                       *running = isRunning;
                                       return m_manager->knownDownloadedModels();
                                   }),
                       this,
                       [this, running, modelName, temperature, stop](const Result<QStringList>& installed) {
                           return m_manager->modelInference().runStreamingInference(
                               modelName, QStringLiteral("Hello"), temperature, 10, *running,
                               installed.value_or(QStringList()), {}, stop);
                       });
}

// Without forceReload the installed list decides: a model found there is answered with true
// directly, with no claim and no warm-up. A forced reload skips that check and goes to the full
// load, which warms the model up even when it is installed.
QFuture<Result<bool>> ModelLoader::loadModel(const QString& modelName, bool forceReload,
                                             StatusHandler onStatus, ProgressHandler onProgress,
                                             MissingModel missing)
{
    Q_ASSERT(QThread::currentThread() == thread());
    qCInfo(lcModelLoader).noquote()
        << QStringLiteral("Starting comprehensive model load for: %1").arg(modelName);
    // Runs before the installed check, so an earlier load of this model is told to stop even if
    // this call then finds the model installed and starts no load of its own.
    cancelExistingLoadingTask(modelName);
    if (forceReload)
        return startLoadTask(modelName, missing, onStatus, onProgress);
    return Async::then(m_manager->knownDownloadedModels(), this,
                       [this, modelName, missing, onStatus,
                        onProgress](const Result<QStringList>& installed) -> QFuture<Loaded> {
                           if (installed && ModelNames::contains(*installed, modelName)) {
                               qCInfo(lcModelLoader).noquote()
                                   << QStringLiteral("Model %1 is already loaded").arg(modelName);
                               if (onStatus)
                                   onStatus(QStringLiteral("Model is ready"));
                               return readyLoaded(true);
                           }
                           // A server that is not running yet is what the full load starts; other failures
                           // end here.
                           if (!installed && llmErrorOf(installed.error()) != LLMError::serverStartError)
                               return readyLoaded(std::unexpected(installed.error()));
                           // Refusal can be decided here because the list has arrived. With the
                           // server not yet running there is no list, so the full load starts it
                           // and checks again.
                           if (installed && missing == MissingModel::Refuse)
                               return readyLoaded(notInstalled(modelName, onStatus));
                           return startLoadTask(modelName, missing, onStatus, onProgress);
                       });
}

// Wraps the full load in its bookkeeping. The claim is taken before the first step and released in
// the continuation for true, false and error results alike, so isModelLoading covers the time from
// the server start to the end of the warm-up. The result passes through unchanged.
QFuture<Result<bool>> ModelLoader::startLoadTask(const QString& modelName, MissingModel missing,
                                                 const StatusHandler& onStatus,
                                                 const ProgressHandler& onProgress)
{
    addToLoadingSet(modelName);
    auto task = std::make_shared<LoadTask>();
    {
        // The task is filed before the load begins, so a later loadModel for the same name finds
        // something to stop.
        QMutexLocker lock(&m_tasksMutex);
        m_activeLoadingTasks.insert(modelName, task);
    }
    return Async::then(runLoadTask(modelName, missing, onStatus, onProgress, task->stop.get_token()), this,
                       [this, modelName](const Loaded& result) {
                           removeFromLoadingSet(modelName);
                           return result;
                       });
}

// Chains the steps as futures: start the server, list the models, download if missing, warm up. A
// downloaded model reports 0.5, 0.75 and 1.0 when the warm-up yields text; an installed one begins
// at 0.75. The stop token is used by the warm-up alone.
QFuture<Result<bool>> ModelLoader::runLoadTask(const QString& modelName, MissingModel missing,
                                               const StatusHandler& onStatus,
                                               const ProgressHandler& onProgress, std::stop_token stop)
{
    // The handlers are captured by value because the steps run after this function has returned,
    // when the references it was given may be gone. The check lets callers pass an empty handler.
    const auto status = [onStatus](const QString& text) {
        if (onStatus)
            onStatus(text);
    };
    const auto progress = [onProgress](double value) {
        if (onProgress)
            onProgress(value);
    };
    // Logs the failure, shows it and hands it back as a result, so a failing step can report and
    // return in one expression.
    const auto fail = [status](const Error& failure) -> Loaded {
        error(QStringLiteral("Failed to load model: ") + failure.message);
        status(QStringLiteral("Error: ") + failure.message);
        return std::unexpected(failure);
    };
    // Shared by the installed and the freshly downloaded case. The temperature is read when the
    // warm-up starts, not when the load was requested, so a setting changed during a long download
    // still counts.
    const auto warm = [this, modelName, status, progress, stop]() {
        status(QStringLiteral("Preparing model..."));
        const double temperature = UserDefaults::shared().get(DefaultsKeys::localLLMTemperature);
        return Async::then(warmUp(modelName, temperature, stop), this,
                           [status, progress](const ModelInference::Result& ran) {
                               if (!ran.text.isEmpty())
                                   progress(0.75);
                               progress(1.0);
                               status(QStringLiteral("Model ready"));
                               return Loaded(true);
                           });
    };

    status(QStringLiteral("Starting LLM server..."));
    // A failed start and a failed listing reach the last step as the same kind of Result; this
    // flag, shared by both lambdas, tells them apart.
    auto startFailed = std::make_shared<bool>(false);
    return Async::then(
        Async::then(
            m_manager->startServer(), this,
            [this, fail, status, startFailed](const Result<void>& started) -> QFuture<Result<QStringList>> {
                if (!started) {
                    *startFailed = true;
                    // The return value is dropped: fail yields a Result<bool>, while this step
                    // must pass on a Result<QStringList>, so the error is wrapped again below.
                    fail(started.error());
                    return QtFuture::makeReadyFuture<Result<QStringList>>(std::unexpected(started.error()));
                }
                status(QStringLiteral("Checking model availability..."));
                return m_manager->knownDownloadedModels();
            }),
        this,
        [this, modelName, missing, onStatus, fail, status, progress, warm,
         startFailed](const Result<QStringList>& installed) -> QFuture<Loaded> {
            if (!installed) {
                // A failed start has been reported already.
                if (*startFailed)
                    return readyLoaded(std::unexpected(installed.error()));
                return readyLoaded(fail(installed.error()));
            }
            if (ModelNames::contains(*installed, modelName))
                return warm();
            if (missing == MissingModel::Refuse)
                return readyLoaded(notInstalled(modelName, onStatus));
            status(QStringLiteral("Downloading model..."));
            return Async::then(m_manager->downloadModel(modelName), this,
                               [fail, progress, warm](const Loaded& downloaded) -> QFuture<Loaded> {
                                   if (!downloaded)
                                       return readyLoaded(fail(downloaded.error()));
                                   // The download ended without an error but reported false. That
                                   // becomes the result of the load, and selectModel turns it into
                                   // a message of its own.
                                   if (!*downloaded)
                                       return readyLoaded(false);
                                   progress(0.5);
                                   return warm();
                               });
        });
}

// The callbacks hold the shared record, which keeps the promise alive until finishPreload
// completes it. With a running server and an installed, unclaimed model, progress goes 0.0, 0.2,
// 0.5, 0.9, 1.0. With a stopped server and a missing model it goes 0.0, 0.1, 0.2, 0.3, 0.7, 0.9,
// 1.0.
QFuture<bool> ModelLoader::preloadModel(const QString& modelName, ProgressHandler onProgress,
                                        bool callerHoldsClaim)
{
    Q_ASSERT(QThread::currentThread() == thread());
    info(QStringLiteral("🔄 Preloading model: ") + modelName);
    if (onProgress)
        onProgress(0.0);
    auto run = std::make_shared<Preload>();
    run->modelName = modelName;
    run->onProgress = std::move(onProgress);
    run->callerHoldsClaim = callerHoldsClaim;
    // The promise is started and its future taken before the first way out, so the disabled case
    // below can return a future that already holds false.
    run->promise.start();
    QFuture<bool> future = run->promise.future();
    if (!localModelsEnabled()) {
        error(QStringLiteral("🔄 Cannot preload model - local LLM is not enabled"));
        finishPreload(run, false, 0.0);
        return future;
    }
    Async::then(m_manager->isServerRunning(), this, [this, run](bool running) {
        if (running) {
            info(QStringLiteral("🔄 LLM server is already running"));
            run->progress(0.2);
            preloadListModels(run);
            return;
        }
        info(QStringLiteral("🔄 Starting LLM server for preloading..."));
        run->progress(0.1);
        Async::then(m_manager->startServer(), this, [this, run](const Result<void>& started) {
            if (!started) {
                failPreload(run, started.error());
                return;
            }
            // A successful start is not taken as proof that the server is up. After
            // serverSettlePause, one second, the state is asked once more, and a server not
            // running by then ends the preload with false.
            Async::then(pause(serverSettlePause), this, [this, run] {
                Async::then(m_manager->isServerRunning(), this, [this, run](bool nowRunning) {
                    if (!nowRunning) {
                        error(QStringLiteral("🔄 Failed to start LLM server for preloading"));
                        finishPreload(run, false, 0.0);
                        return;
                    }
                    info(QStringLiteral("🔄 LLM server started successfully for preloading"));
                    run->progress(0.2);
                    preloadListModels(run);
                });
            });
        });
    });
    return future;
}

// Last step of a preload, to be reached once per run because it completes the promise. Progress
// goes out first, so the handler has its closing value before the future finishes: 1.0 with true,
// 0.0 with false.
void ModelLoader::finishPreload(const std::shared_ptr<Preload>& run, bool ready, double progress)
{
    run->progress(progress);
    run->promise.addResult(ready);
    run->promise.finish();
}

// Turns an error into the plain false a preload answers with. The message goes to the log, since a
// preload has no status handler.
void ModelLoader::failPreload(const std::shared_ptr<Preload>& run, const Error& failure)
{
    error(QStringLiteral("🔄 Error preloading model %1: %2").arg(run->modelName, failure.message));
    // Only a claim this preload made is released; another load's claim stays.
    if (run->claimed)
        removeFromLoadingSet(run->modelName);
    info(QStringLiteral("🔄 Removed model %1 from loading set due to error").arg(run->modelName));
    finishPreload(run, false, 0.0);
}

// Both branches of preloadModel arrive here once the server is running. The installed and the
// downloaded case meet again in preloadWaitForClaims, at progress 0.5 and 0.7.
void ModelLoader::preloadListModels(const std::shared_ptr<Preload>& run)
{
    const QString modelName = run->modelName;
    Async::then(m_manager->knownDownloadedModels(), this,
                [this, run, modelName](const Result<QStringList>& installed) {
                    if (!installed) {
                        failPreload(run, installed.error());
                        return;
                    }
                    info(QStringLiteral("🔄 Downloaded models: ") + listText(*installed));
                    if (ModelNames::contains(*installed, modelName)) {
                        info(QStringLiteral("🔄 Model %1 is already downloaded").arg(modelName));
                        run->progress(0.5);
                        preloadWaitForClaims(run, 0);
                        return;
                    }
                    info(QStringLiteral("🔄 Model %1 is not downloaded. Downloading now...").arg(modelName));
                    run->progress(0.3);
                    Async::then(m_manager->downloadModel(modelName), this,
                                [this, run, modelName](const Result<bool>& downloaded) {
                                    if (!downloaded) {
                                        failPreload(run, downloaded.error());
                                        return;
                                    }
                                    // An error carries a message for failPreload, while a plain
                                    // false says just that the download did not succeed. Both
                                    // resolve the preload to false.
                                    if (!*downloaded) {
                                        error(QStringLiteral("🔄 Failed to download model %1").arg(modelName));
                                        finishPreload(run, false, 0.0);
                                        return;
                                    }
                                    info(QStringLiteral("🔄 Model %1 downloaded successfully").arg(modelName));
                                    run->progress(0.7);
                                    preloadWaitForClaims(run, 0);
                                });
                });
}

// Chooses between warming up and waiting for another load. Attempt 0 goes directly to the warm-up
// if nobody else holds a claim. Otherwise attempts 1 to 10 each check the count and pause one
// second, and a count that has dropped completes the preload with true. Attempt 11 exceeds
// claimWaitAttempts and warms up regardless, after about ten seconds.
void ModelLoader::preloadWaitForClaims(const std::shared_ptr<Preload>& run, int attempt)
{
    const QString& modelName = run->modelName;
    // The number of claims that do not make the preload wait. If the caller holds one, a count of
    // 1 passes and 2 means another load is running; if not, a count of 1 already means that.
    const int othersClaim = run->callerHoldsClaim ? 1 : 0;
    if (attempt == 0) {
        if (claimCount(modelName) <= othersClaim) {
            preloadWarmUp(run);
            return;
        }
        info(QStringLiteral("🔄 Model %1 is already being loaded").arg(modelName));
        run->progress(0.8);
        // Continues as the first waiting attempt within the same call, so the count is read again
        // without a pause.
        attempt = 1;
    }
    if (attempt > claimWaitAttempts) {
        info(QStringLiteral("🔄 Model %1 is still loading after waiting, proceeding with our own attempt")
                 .arg(modelName));
        preloadWarmUp(run);
        return;
    }
    Log::console(lcModelLoader(),
                 QStringLiteral("🔍 DEBUG: Waiting attempt %1/%2").arg(attempt).arg(claimWaitAttempts));
    if (claimCount(modelName) <= othersClaim) {
        info(QStringLiteral("🔄 Model %1 finished loading while we were waiting").arg(modelName));
        finishPreload(run, true, 1.0);
        return;
    }
    Async::then(pause(claimWaitPause), this,
                [this, run, attempt] { preloadWaitForClaims(run, attempt + 1); });
}

void ModelLoader::preloadWarmUp(const std::shared_ptr<Preload>& run)
{
    const QString modelName = run->modelName;
    addToLoadingSet(modelName);
    run->claimed = true;
    {
        // addToLoadingSet has taken and released this mutex by now. QMutex is not recursive, so
        // calling it inside this block would deadlock. The lock protects reading the keys for the
        // log line.
        QMutexLocker lock(&m_loadingMutex);
        info(QStringLiteral("🔄 Added model %1 to loading set: %2")
                 .arg(modelName, listText(m_loadingModels.keys())));
    }
    info(QStringLiteral("🔄 Running simple inference to load model %1 into memory").arg(modelName));
    run->progress(0.9);
    info(QStringLiteral("🔄 Starting warmup inference for model %1").arg(modelName));
    // A default-constructed stop token never reports a stop, so cancelExistingLoadingTask has no
    // hold on a preload. The temperature is fixed here, whereas a full load reads it from the
    // settings.
    Async::then(warmUp(modelName, 0.7, {}), this, [this, run, modelName](const ModelInference::Result& ran) {
        if (!ran.delivered.isEmpty())
            Log::userContent(lcModelLoader(),
                             QStringLiteral("🔄 Received warmup response: %1...").arg(ran.delivered.left(20)));
        // The claim is released before the promise finishes, so code that continues on the future
        // no longer finds this preload's claim in the set.
        removeFromLoadingSet(modelName);
        info(QStringLiteral("🔄 Removed model %1 from loading set").arg(modelName));
        info(QStringLiteral("🔄 Model %1 preloaded successfully").arg(modelName));
        finishPreload(run, true, 1.0);
    });
}

// Choosing the cloud needs no loading, so it is stored and announced directly and the returned
// future is already finished. It also works with local models disabled, because that check comes
// after this branch.
QFuture<bool> ModelLoader::selectModel(const std::optional<QString>& modelName, StatusHandler onStatus,
                                       ProgressHandler onProgress)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const auto status = [onStatus](const QString& text) {
        if (onStatus)
            onStatus(text);
    };
    UserDefaults& defaults = UserDefaults::shared();
    if (!modelName) {
        info(QStringLiteral("Selecting cloud LLM"));
        defaults.set(DefaultsKeys::preferLocalLLM, false);
        defaults.reset(DefaultsKeys::defaultLocalLLMModel);
        // The cloud choice is announced with a null QVariant as the model and the local flag set
        // to false.
        NotificationCenter::defaultCenter().post(QStringLiteral("modelSelectionChanged"),
                                                 {{QStringLiteral("selectedModel"), QVariant()},
                                                  {QStringLiteral("isUsingLocalLLM"), false},
                                                  {QStringLiteral("source"), QStringLiteral("ModelLoader")}});
        return QtFuture::makeReadyFuture(true);
    }
    info(QStringLiteral("Selecting and loading model: %1").arg(*modelName));
    if (!localModelsEnabled()) {
        error(QStringLiteral("Cannot select model - local LLM is not enabled"));
        status(QStringLiteral("Error: Local LLM is not enabled"));
        return QtFuture::makeReadyFuture(false);
    }
    // Copied because modelName refers to the caller's optional, which may be gone when the
    // continuation runs.
    const QString name = *modelName;
    // The last argument of loadModel keeps its default, so selecting a model that is not installed
    // downloads it.
    return Async::then(loadModel(name, false, onStatus, onProgress), this,
                       [status, name](const Result<bool>& loaded) {
                           UserDefaults& defaults = UserDefaults::shared();
                           if (!loaded) {
                               error(QStringLiteral("Error selecting model: ") + loaded.error().message);
                               status(QStringLiteral("Error: ") + loaded.error().message);
                               return false;
                           }
                           if (!*loaded) {
                               error(QStringLiteral("Failed to load model: %1").arg(name));
                               status(QStringLiteral("Error: Failed to load model"));
                               return false;
                           }
                           info(QStringLiteral("Model loaded successfully, updating preferences"));
                           // Stored after the load, so a failed one leaves the earlier choice in
                           // place, and before the notification, so an observer that reads the
                           // defaults finds the new model.
                           defaults.set(DefaultsKeys::preferLocalLLM, true);
                           defaults.set(DefaultsKeys::defaultLocalLLMModel, name);
                           NotificationCenter::defaultCenter().post(
                               QStringLiteral("modelSelectionChanged"),
                               {{QStringLiteral("selectedModel"), name},
                                {QStringLiteral("isUsingLocalLLM"), true},
                                {QStringLiteral("source"), QStringLiteral("ModelLoader")}});
                           return true;
                       });
}
