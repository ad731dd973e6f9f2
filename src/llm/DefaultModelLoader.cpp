#include "DefaultModelLoader.h"
#include "Async.h"

#include "LLMManager.h"
#include "ModelLoader.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "log/Log.h"
#include "scheduler/Scheduler.h"

TALVO_LOGGING_CATEGORY(lcDefaultModelLoader, "DefaultModelLoader")

DefaultModelLoader::DefaultModelLoader(ModelLoader& loader, LLMManager& manager, QObject* parent)
    : QObject(parent)
    , m_loader(&loader)
    , m_manager(&manager)
{}

void DefaultModelLoader::loadDefaultModelIfNeeded()
{
    if (m_initiated) {
        Log::console(lcDefaultModelLoader(),
                     QStringLiteral("Default model load already initiated, skipping"));
        return;
    }
    if (!UserDefaults::shared().get(DefaultsKeys::localLLMEnabled)) {
        Log::console(lcDefaultModelLoader(),
                     QStringLiteral("Local LLM is disabled, skipping default model load"));
        return;
    }
    m_initiated = true;
    Scheduler::shared().after(startDelay, this, [this] { loadDefaultModelInBackground(); });
}

QString DefaultModelLoader::resolveDefaultModelName() const
{
    const QString stored = UserDefaults::shared().get(DefaultsKeys::defaultLocalLLMModel);
    if (!stored.isEmpty())
        return stored.contains(u':') ? stored : stored + QStringLiteral(":latest");
    const QString first = m_manager->firstDownloadedModel();
    if (!first.isEmpty())
        Log::console(lcDefaultModelLoader(),
                     QStringLiteral("⚠️ No default model selected, using first available model: ") +
                         first);
    return first;
}

void DefaultModelLoader::logProgress(double progress)
{
    if (progress == 0.0 || progress == 0.5 || progress == 1.0)
        Log::console(lcDefaultModelLoader(),
                     QStringLiteral("🚀 Default model loading progress: %1%").arg(qint64(progress * 100)));
}

void DefaultModelLoader::loadDefaultModelInBackground()
{
    const QString name = resolveDefaultModelName();
    if (name.isEmpty()) {
        Log::console(lcDefaultModelLoader(),
                     QStringLiteral("⚠️ No default model found and no installed models available"));
        Log::console(lcDefaultModelLoader(), QStringLiteral("DefaultModelLoader: No default model to load"));
        return;
    }
    Log::console(lcDefaultModelLoader(),
                 QStringLiteral("🚀 Initiating background load of default model: ") + name);
    Log::console(lcDefaultModelLoader(),
                 QStringLiteral("DefaultModelLoader: Starting background load of model: ") + name);
    if (m_loader->isModelLoading(name)) {
        Log::console(lcDefaultModelLoader(),
                     QStringLiteral("🚀 Default model %1 is already being loaded").arg(name));
        m_loadingTask = QtFuture::makeReadyFuture();
        return;
    }
    Log::console(lcDefaultModelLoader(), QStringLiteral("🚀 Preloading default model: ") + name);
    m_loadingTask = Async::then(
        m_loader->preloadModel(name, &DefaultModelLoader::logProgress), this, [name](bool loaded) {
            if (loaded) {
                Log::console(lcDefaultModelLoader(),
                             QStringLiteral("🚀 Successfully preloaded default model: ") + name);
                Log::console(lcDefaultModelLoader(),
                             QStringLiteral("DefaultModelLoader: Successfully loaded default model: ") +
                                 name);
            } else {
                Log::warning(lcDefaultModelLoader(),
                             QStringLiteral("🚀 Failed to preload default model: ") + name);
                Log::console(lcDefaultModelLoader(),
                             QStringLiteral("DefaultModelLoader: Failed to load default model: ") + name);
            }
        });
}
