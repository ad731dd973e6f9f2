#pragma once

#include "Error.h"

#include <QString>

#include <functional>
#include <optional>

// What the chat engine needs of the local model loader (the language-model back ends implement it over the
// model server). Callbacks may arrive on any thread; the chat side moves them to the main thread itself.
class LocalModelLoader
{
public:
    using StatusCallback = std::function<void(const QString&)>;
    using ProgressCallback = std::function<void(double)>;

    virtual ~LocalModelLoader() = default;

    // Whether this model is being loaded right now.
    virtual bool isModelLoading(const QString& modelName) const = 0;
    // Whether the model reads images.
    virtual bool modelSupportsImages(const QString& modelName) const = 0;
    // Makes the model ready (no forced reload). `done` is called once: true when loaded, false when the load
    // ended without the model, or the failure.
    virtual void loadModel(const QString& modelName, StatusCallback onStatus, ProgressCallback onProgress,
                           std::function<void(Result<bool>)> done) = 0;
    // As loadModel, but never fetches a model that is not installed: `done` then answers false. What opening
    // a chat or picking a listed model needs, which the person did not ask to download.
    virtual void loadInstalledModel(const QString& modelName, StatusCallback onStatus,
                                    ProgressCallback onProgress, std::function<void(Result<bool>)> done) = 0;
    // Whether checkInstalled asks the model server; a loader that cannot tell takes every model as installed.
    virtual bool tellsInstalledModels() const { return false; }
    // Whether the model is installed, as the running model server lists its models: true or false, or the
    // failure to list them (a server not started yet), which says neither. `done` is called once.
    virtual void checkInstalled(const QString& modelName, std::function<void(Result<bool>)> done)
    {
        (void)modelName;
        if (done)
            done(true);
    }
    // The answer of checkInstalled when it is known now, without asking the server (a listing that still
    // holds); none otherwise.
    virtual std::optional<bool> knownInstalled(const QString& modelName) const
    {
        (void)modelName;
        return std::nullopt;
    }
    // Warms a ready model up with a short run, so that the first answer does not wait for the server to
    // read it; the model counts as loading meanwhile. `done` is called once: true when the model is warm.
    // A loader without a warm-up answers true at once.
    virtual void preloadModel(const QString& modelName, ProgressCallback onProgress,
                              std::function<void(Result<bool>)> done)
    {
        (void)modelName;
        (void)onProgress;
        if (done)
            done(true);
    }
    // Makes the model the user's choice (none selects the cloud model), stores the choice and announces it
    // with "modelSelectionChanged".
    virtual void selectModel(const std::optional<QString>& modelName, StatusCallback onStatus,
                             ProgressCallback onProgress) = 0;
};
