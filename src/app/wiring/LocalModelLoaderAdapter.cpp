#include "LocalModelLoaderAdapter.h"

#include "llm/BackgroundWork.h"
#include "llm/ModelLoader.h"

#include <QtConcurrent>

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
    // A load cannot be stopped from here, so nothing waits for it: it ends on its own and answers once.
    (void)QtConcurrent::run(
        &BackgroundWork::pool(), [loader = &m_loader, modelName, onStatus = std::move(onStatus),
                                  onProgress = std::move(onProgress), done = std::move(done)] {
            const Result<bool> loaded = loader->loadModel(modelName, false, onStatus, onProgress);
            if (done)
                done(loaded);
        });
}

void LocalModelLoaderAdapter::preloadModel(const QString& modelName, ProgressCallback onProgress,
                                           std::function<void(Result<bool>)> done)
{
    // The claim is held here for the whole warm-up, so another load of the model waits for it.
    m_loader.addToLoadingSet(modelName);
    (void)m_loader.preloadModel(modelName, std::move(onProgress), true)
        .then([loader = &m_loader, modelName, done](bool warm) {
            loader->removeFromLoadingSet(modelName);
            if (done)
                done(warm);
        })
        .onCanceled([loader = &m_loader, modelName, done] {
            loader->removeFromLoadingSet(modelName);
            if (done)
                done(
                    makeError(QStringLiteral("ModelLoader"), 1, QStringLiteral("The warm-up was cancelled")));
        });
}

void LocalModelLoaderAdapter::selectModel(const std::optional<QString>& modelName, StatusCallback onStatus,
                                          ProgressCallback onProgress)
{
    (void)QtConcurrent::run(
        &BackgroundWork::pool(),
        [loader = &m_loader, modelName, onStatus = std::move(onStatus), onProgress = std::move(onProgress)] {
            loader->selectModel(modelName, onStatus, onProgress);
        });
}
