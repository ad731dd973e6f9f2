#pragma once

#include "chat/LocalModelLoader.h"

class ModelLoader;

// Failures of the adapter's own, as `Error` values of the domain "ModelLoader".
enum class ModelLoaderAdapterError
{
    warmUpCancelled = 1,
};

// The chat engine's model loader over the language-model back ends' ModelLoader. ModelLoader blocks its
// thread while it starts the server, downloads and warms a model, so every load and selection runs on a
// worker; its status, progress and result callbacks arrive there (or on the main thread for warm-up output).
// The ModelLoader must outlive the loads this starts.
class LocalModelLoaderAdapter : public LocalModelLoader
{
public:
    explicit LocalModelLoaderAdapter(ModelLoader& loader);

    bool isModelLoading(const QString& modelName) const override;
    bool modelSupportsImages(const QString& modelName) const override;
    void loadModel(const QString& modelName, StatusCallback onStatus, ProgressCallback onProgress,
                   std::function<void(Result<bool>)> done) override;
    void loadInstalledModel(const QString& modelName, StatusCallback onStatus, ProgressCallback onProgress,
                            std::function<void(Result<bool>)> done) override;
    bool tellsInstalledModels() const override { return true; }
    void checkInstalled(const QString& modelName, std::function<void(Result<bool>)> done) override;
    std::optional<bool> knownInstalled(const QString& modelName) const override;
    void preloadModel(const QString& modelName, ProgressCallback onProgress,
                      std::function<void(Result<bool>)> done) override;
    void selectModel(const std::optional<QString>& modelName, StatusCallback onStatus,
                     ProgressCallback onProgress) override;

private:
    ModelLoader& m_loader;
};
