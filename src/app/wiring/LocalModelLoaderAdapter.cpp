#include "LocalModelLoaderAdapter.h"
#include "llm/Async.h"

#include "llm/ModelLoader.h"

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

void LocalModelLoaderAdapter::selectModel(const std::optional<QString>& modelName, StatusCallback onStatus,
                                          ProgressCallback onProgress)
{
    m_loader.selectModel(modelName, std::move(onStatus), std::move(onProgress));
}
