#include "ModelLoader.h"

#include "BackgroundWork.h"
#include "LLMError.h"
#include "LLMManager.h"
#include "ModelInference.h"
#include "ModelNames.h"
#include "ScheduledWait.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "log/Log.h"
#include "notifications/NotificationCenter.h"

#include <QtConcurrent>

TALVO_LOGGING_CATEGORY(lcModelLoader, "ModelLoader")

namespace {

ModelLoader* sharedOverride = nullptr;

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

// Output of a run is delivered on the main thread; once this returns, every delivery posted before has run.
void waitForPostedDeliveries()
{
    if (!BackgroundWork::isMainThread() && QCoreApplication::instance())
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] {}, Qt::BlockingQueuedConnection);
}

} // namespace

struct ModelLoader::LoadTask
{
    std::stop_source stop;
};

ModelLoader::ModelLoader(LLMManager* manager)
    : m_manager(manager ? manager : &LLMManager::shared())
{}

ModelLoader::~ModelLoader() = default;

ModelLoader& ModelLoader::shared()
{
    if (sharedOverride)
        return *sharedOverride;
    static ModelLoader instance;
    return instance;
}

void ModelLoader::setShared(ModelLoader* loader)
{
    sharedOverride = loader;
}

bool ModelLoader::modelSupportsImages(const QString& modelName)
{
    return ModelNames::supportsImages(modelName);
}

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

void ModelLoader::addToLoadingSet(const QString& modelName)
{
    {
        QMutexLocker lock(&m_loadingMutex);
        ++m_loadingModels[modelName];
    }
    qCInfo(lcModelLoader).noquote() << QStringLiteral("Added model %1 to loading set").arg(modelName);
}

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

void ModelLoader::cancelExistingLoadingTask(const QString& modelName)
{
    QMutexLocker lock(&m_tasksMutex);
    if (const std::shared_ptr<LoadTask> task = m_activeLoadingTasks.take(modelName)) {
        task->stop.request_stop();
        qCInfo(lcModelLoader).noquote()
            << QStringLiteral("Cancelled existing loading task for model: %1").arg(modelName);
    }
}

void ModelLoader::warmUp(const QString& modelName, double temperature,
                         const std::function<void(const QString&)>& onOutput, std::stop_token stop)
{
    const bool running = m_manager->isServerRunning();
    const QStringList installed = m_manager->listDownloadedModels().value_or(QStringList());
    m_manager->modelInference().runStreamingInference(modelName, QStringLiteral("Hello"), temperature, 10,
                                                      running, installed, onOutput, stop);
    waitForPostedDeliveries();
}

Result<bool> ModelLoader::loadModel(const QString& modelName, bool forceReload, StatusHandler onStatus,
                                    ProgressHandler onProgress)
{
    const auto status = [&](const QString& text) {
        if (onStatus)
            onStatus(text);
    };
    qCInfo(lcModelLoader).noquote()
        << QStringLiteral("Starting comprehensive model load for: %1").arg(modelName);
    cancelExistingLoadingTask(modelName);
    if (!forceReload) {
        const Result<QStringList> installed = m_manager->listDownloadedModels();
        if (installed && ModelNames::contains(*installed, modelName)) {
            qCInfo(lcModelLoader).noquote() << QStringLiteral("Model %1 is already loaded").arg(modelName);
            status(QStringLiteral("Model is ready"));
            return true;
        }
        // A server that is not running yet is what the full load starts; other failures end here.
        if (!installed && llmErrorOf(installed.error()) != LLMError::serverStartError)
            return std::unexpected(installed.error());
    }

    addToLoadingSet(modelName);
    auto task = std::make_shared<LoadTask>();
    {
        QMutexLocker lock(&m_tasksMutex);
        m_activeLoadingTasks.insert(modelName, task);
    }
    QFuture<Result<bool>> running = QtConcurrent::run(
        &BackgroundWork::pool(), [this, modelName, onStatus, onProgress, stop = task->stop.get_token()] {
            return runLoadTask(modelName, onStatus, onProgress, stop);
        });
    const Result<bool> result = BackgroundWork::await(running);
    removeFromLoadingSet(modelName);
    return result;
}

Result<bool> ModelLoader::runLoadTask(const QString& modelName, const StatusHandler& onStatus,
                                      const ProgressHandler& onProgress, std::stop_token stop)
{
    const auto status = [&](const QString& text) {
        if (onStatus)
            onStatus(text);
    };
    const auto progress = [&](double value) {
        if (onProgress)
            onProgress(value);
    };
    const auto fail = [&](const Error& failure) -> Result<bool> {
        error(QStringLiteral("Failed to load model: ") + failure.message);
        status(QStringLiteral("Error: ") + failure.message);
        return std::unexpected(failure);
    };

    status(QStringLiteral("Starting LLM server..."));
    if (const Result<void> started = m_manager->startServerAndWait(); !started)
        return fail(started.error());
    status(QStringLiteral("Checking model availability..."));
    const Result<QStringList> installed = m_manager->listDownloadedModels();
    if (!installed)
        return fail(installed.error());
    if (!ModelNames::contains(*installed, modelName)) {
        status(QStringLiteral("Downloading model..."));
        const Result<bool> downloaded = m_manager->downloadModel(modelName);
        if (!downloaded)
            return fail(downloaded.error());
        if (!*downloaded)
            return false;
        progress(0.5);
    }
    status(QStringLiteral("Preparing model..."));
    const double temperature = UserDefaults::shared().get(DefaultsKeys::localLLMTemperature);
    warmUp(
        modelName, temperature,
        [onProgress](const QString&) {
            if (onProgress)
                onProgress(0.75);
        },
        stop);
    progress(1.0);
    status(QStringLiteral("Model ready"));
    return true;
}

QFuture<bool> ModelLoader::preloadModel(const QString& modelName, ProgressHandler onProgress,
                                        bool callerHoldsClaim)
{
    info(QStringLiteral("🔄 Preloading model: ") + modelName);
    if (onProgress)
        onProgress(0.0);
    return QtConcurrent::run(&BackgroundWork::pool(), [this, modelName, onProgress, callerHoldsClaim] {
        return preload(modelName, onProgress, callerHoldsClaim);
    });
}

bool ModelLoader::preload(const QString& modelName, const ProgressHandler& onProgress, bool callerHoldsClaim)
{
    const auto progress = [&](double value) {
        if (onProgress)
            onProgress(value);
    };
    bool claimed = false;
    const auto failWith = [&](const Error& failure) {
        error(QStringLiteral("🔄 Error preloading model %1: %2").arg(modelName, failure.message));
        // Only a claim this preload made is released; another load's claim stays.
        if (claimed)
            removeFromLoadingSet(modelName);
        info(QStringLiteral("🔄 Removed model %1 from loading set due to error").arg(modelName));
        progress(0.0);
        return false;
    };

    if (!localModelsEnabled()) {
        error(QStringLiteral("🔄 Cannot preload model - local LLM is not enabled"));
        progress(0.0);
        return false;
    }
    if (m_manager->isServerRunning()) {
        info(QStringLiteral("🔄 LLM server is already running"));
        progress(0.2);
    } else {
        info(QStringLiteral("🔄 Starting LLM server for preloading..."));
        progress(0.1);
        if (const Result<void> started = m_manager->startServerAndWait(); !started)
            return failWith(started.error());
        ScheduledWait::pause(serverSettlePause);
        if (!m_manager->isServerRunning()) {
            error(QStringLiteral("🔄 Failed to start LLM server for preloading"));
            progress(0.0);
            return false;
        }
        info(QStringLiteral("🔄 LLM server started successfully for preloading"));
        progress(0.2);
    }

    const Result<QStringList> installed = m_manager->listDownloadedModels();
    if (!installed)
        return failWith(installed.error());
    info(QStringLiteral("🔄 Downloaded models: ") + listText(*installed));
    if (ModelNames::contains(*installed, modelName)) {
        info(QStringLiteral("🔄 Model %1 is already downloaded").arg(modelName));
        progress(0.5);
    } else {
        info(QStringLiteral("🔄 Model %1 is not downloaded. Downloading now...").arg(modelName));
        progress(0.3);
        const Result<bool> downloaded = m_manager->downloadModel(modelName);
        if (!downloaded)
            return failWith(downloaded.error());
        if (!*downloaded) {
            error(QStringLiteral("🔄 Failed to download model %1").arg(modelName));
            progress(0.0);
            return false;
        }
        info(QStringLiteral("🔄 Model %1 downloaded successfully").arg(modelName));
        progress(0.7);
    }

    const int othersClaim = callerHoldsClaim ? 1 : 0;
    if (claimCount(modelName) > othersClaim) {
        info(QStringLiteral("🔄 Model %1 is already being loaded").arg(modelName));
        progress(0.8);
        bool stillLoading = true;
        for (int attempt = 1; attempt <= claimWaitAttempts; ++attempt) {
            Log::console(
                lcModelLoader(),
                QStringLiteral("🔍 DEBUG: Waiting attempt %1/%2").arg(attempt).arg(claimWaitAttempts));
            if (claimCount(modelName) <= othersClaim) {
                stillLoading = false;
                break;
            }
            ScheduledWait::pause(claimWaitPause);
        }
        if (!stillLoading) {
            info(QStringLiteral("🔄 Model %1 finished loading while we were waiting").arg(modelName));
            progress(1.0);
            return true;
        }
        info(QStringLiteral("🔄 Model %1 is still loading after waiting, proceeding with our own attempt")
                 .arg(modelName));
    }
    addToLoadingSet(modelName);
    claimed = true;
    {
        QMutexLocker lock(&m_loadingMutex);
        info(QStringLiteral("🔄 Added model %1 to loading set: %2")
                 .arg(modelName, listText(m_loadingModels.keys())));
    }

    info(QStringLiteral("🔄 Running simple inference to load model %1 into memory").arg(modelName));
    progress(0.9);
    info(QStringLiteral("🔄 Starting warmup inference for model %1").arg(modelName));
    warmUp(modelName, 0.7,
           [](const QString& text) {
               Log::userContent(lcModelLoader(),
                                QStringLiteral("🔄 Received warmup response: %1...").arg(text.left(20)));
           },
           {});

    removeFromLoadingSet(modelName);
    info(QStringLiteral("🔄 Removed model %1 from loading set").arg(modelName));
    info(QStringLiteral("🔄 Model %1 preloaded successfully").arg(modelName));
    progress(1.0);
    return true;
}

bool ModelLoader::selectModel(const std::optional<QString>& modelName, StatusHandler onStatus,
                              ProgressHandler onProgress)
{
    const auto status = [&](const QString& text) {
        if (onStatus)
            onStatus(text);
    };
    UserDefaults& defaults = UserDefaults::shared();
    if (!modelName) {
        info(QStringLiteral("Selecting cloud LLM"));
        defaults.set(DefaultsKeys::preferLocalLLM, false);
        defaults.reset(DefaultsKeys::defaultLocalLLMModel);
        NotificationCenter::defaultCenter().post(QStringLiteral("modelSelectionChanged"),
                                                 {{QStringLiteral("selectedModel"), QVariant()},
                                                  {QStringLiteral("isUsingLocalLLM"), false},
                                                  {QStringLiteral("source"), QStringLiteral("ModelLoader")}});
        return true;
    }
    info(QStringLiteral("Selecting and loading model: %1").arg(*modelName));
    if (!localModelsEnabled()) {
        error(QStringLiteral("Cannot select model - local LLM is not enabled"));
        status(QStringLiteral("Error: Local LLM is not enabled"));
        return false;
    }
    const Result<bool> loaded = loadModel(*modelName, false, onStatus, onProgress);
    if (!loaded) {
        error(QStringLiteral("Error selecting model: ") + loaded.error().message);
        status(QStringLiteral("Error: ") + loaded.error().message);
        return false;
    }
    if (!*loaded) {
        error(QStringLiteral("Failed to load model: %1").arg(*modelName));
        status(QStringLiteral("Error: Failed to load model"));
        return false;
    }
    info(QStringLiteral("Model loaded successfully, updating preferences"));
    defaults.set(DefaultsKeys::preferLocalLLM, true);
    defaults.set(DefaultsKeys::defaultLocalLLMModel, *modelName);
    NotificationCenter::defaultCenter().post(QStringLiteral("modelSelectionChanged"),
                                             {{QStringLiteral("selectedModel"), *modelName},
                                              {QStringLiteral("isUsingLocalLLM"), true},
                                              {QStringLiteral("source"), QStringLiteral("ModelLoader")}});
    return true;
}
