/*
 * Puts the chat engine's callback interface over ModelLoader, whose loads come back as futures.
 * Loads and the installed check answer through Async::then with the loader as context; the warm-up
 * uses a watcher owned by the loader, because it also has a claim to release and a cancelled
 * future to report. None of these continuations captures the adapter, only the loader or the
 * caller's callbacks.
 */
#include "LocalModelLoaderAdapter.h"
#include "llm/Async.h"

#include "llm/LLMManager.h"
#include "llm/ModelLoader.h"
#include "llm/ModelNames.h"

#include <QFutureWatcher>

LocalModelLoaderAdapter::LocalModelLoaderAdapter(ModelLoader& loader)
    : m_loader(loader)
{}

bool LocalModelLoaderAdapter::isModelLoading(const QString& modelName) const
{
    return m_loader.isModelLoading(modelName);
}

bool LocalModelLoaderAdapter::modelSupportsImages(const QString& modelName) const
{
    return ModelLoader::modelSupportsImages(modelName);
}

void LocalModelLoaderAdapter::loadModel(const QString& modelName, StatusCallback onStatus,
                                        ProgressCallback onProgress, std::function<void(Result<bool>)> done)
{
    // A load cannot be stopped from here: it ends on its own and answers once.
    Async::then(m_loader.loadModel(modelName, false, std::move(onStatus), std::move(onProgress)), &m_loader,
                [done = std::move(done)](const Result<bool>& loaded) {
                    if (done)
                        done(loaded);
                });
}

// Differs from loadModel() only in the Refuse policy for a model that is missing; the result takes
// the same route.
void LocalModelLoaderAdapter::loadInstalledModel(const QString& modelName, StatusCallback onStatus,
                                                 ProgressCallback onProgress,
                                                 std::function<void(Result<bool>)> done)
{
    Async::then(m_loader.loadModel(modelName, false, std::move(onStatus), std::move(onProgress),
                                   ModelLoader::MissingModel::Refuse),
                &m_loader, [done = std::move(done)](const Result<bool>& loaded) {
                    if (done)
                        done(loaded);
                });
}

void LocalModelLoaderAdapter::checkInstalled(const QString& modelName, std::function<void(Result<bool>)> done)
{
    Async::then(m_loader.llmManager().knownDownloadedModels(), &m_loader,
                [modelName, done = std::move(done)](const Result<QStringList>& installed) {
                    if (!done)
                        return;
                    // A listing that failed is passed on as an error, so the caller can tell "not
                    // installed" from "could not find out".
                    if (installed)
                        done(ModelNames::contains(*installed, modelName));
                    else
                        done(std::unexpected(installed.error()));
                });
}

// Answers at once from a listing the manager still counts as fresh. An empty optional means not
// known, not missing; checkInstalled() is the call that waits for an answer.
std::optional<bool> LocalModelLoaderAdapter::knownInstalled(const QString& modelName) const
{
    if (const std::optional<QStringList> listed = m_loader.llmManager().freshDownloadedModels())
        return ModelNames::contains(*listed, modelName);
    return std::nullopt;
}

void LocalModelLoaderAdapter::preloadModel(const QString& modelName, ProgressCallback onProgress,
                                           std::function<void(Result<bool>)> done)
{
    // The claim is held here for the whole warm-up, so another load of the model waits for it. The watcher
    // belongs to the loader, so nothing answers once the loader is gone at quit.
    m_loader.addToLoadingSet(modelName);
    auto* watcher = new QFutureWatcher<bool>(&m_loader);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, loader = &m_loader, modelName, done = std::move(done)] {
                         // Deferred, because this runs inside the watcher's own signal and its
                         // future is still read below.
                         watcher->deleteLater();
                         // Released before `done` and before the check for an empty one, so the
                         // claim ends on every path and a callback may load the same model again.
                         loader->removeFromLoadingSet(modelName);
                         const QFuture<bool> warmUp = watcher->future();
                         if (!done)
                             return;
                         // Checked first because result() needs a result to read, and a cancelled
                         // warm-up may have none.
                         if (warmUp.isCanceled() || warmUp.resultCount() == 0)
                             done(makeError(QStringLiteral("ModelLoader"),
                                            int(ModelLoaderAdapterError::warmUpCancelled),
                                            QStringLiteral("The warm-up was cancelled")));
                         else
                             done(warmUp.result());
                     });
    // Set only after the signal is connected, so that a warm-up that finishes at once is not
    // missed.
    watcher->setFuture(m_loader.preloadModel(modelName, std::move(onProgress), true));
}

void LocalModelLoaderAdapter::selectModel(const std::optional<QString>& modelName, StatusCallback onStatus,
                                          ProgressCallback onProgress)
{
    m_loader.selectModel(modelName, std::move(onStatus), std::move(onProgress));
}
