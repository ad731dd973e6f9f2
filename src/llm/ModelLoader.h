#pragma once

#include "Error.h"
#include "ModelInference.h"

#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPromise>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class LLMManager;

// Makes a local model usable before a conversation needs it: the server runs, the model is downloaded, and a
// tiny warm-up ("Hello", 10 tokens) has the server hold it in memory. Keeps the loading set (models being
// loaded now, so others show "Loading model..." and do not load twice) and switches between a local model
// and the cloud (`selectModel`).
//
// Lives on the main thread and never blocks it: every operation answers through a future, and status and
// progress callbacks run on the main thread.
class ModelLoader : public QObject
{
    Q_OBJECT

public:
    using StatusHandler = std::function<void(const QString& status)>;
    using ProgressHandler = std::function<void(double fraction)>;

    static constexpr int claimWaitAttempts = 10;
    static constexpr double claimWaitPause = 1.0;
    static constexpr double serverSettlePause = 1.0;

    explicit ModelLoader(LLMManager& manager, QObject* parent = nullptr);
    ~ModelLoader() override;

    LLMManager& llmManager() const { return *m_manager; }

    // Claims are counted: two overlapping loads of one model keep it in the set until both have ended.
    bool isModelLoading(const QString& modelName) const;
    void addToLoadingSet(const QString& modelName);
    void removeFromLoadingSet(const QString& modelName);

    // What a load does with a model that is not installed.
    enum class MissingModel
    {
        Download,
        // Nothing is fetched: the load answers false with the status "Model is not installed".
        Refuse,
    };

    // True when the model is ready, false when its download reported failure (or, refusing downloads, when
    // it is not installed); the error of a failed server start, listing or download otherwise. A later full
    // load of the same model cancels this one's warm-up.
    QFuture<Result<bool>> loadModel(const QString& modelName, bool forceReload, StatusHandler onStatus,
                                    ProgressHandler onProgress,
                                    MissingModel missing = MissingModel::Download);

    // Starts a preload and returns at once; its result is true when the model is ready. Never fails.
    // `callerHoldsClaim`: the caller has put the model in the loading set itself, so the preload does not
    // wait for that claim.
    QFuture<bool> preloadModel(const QString& modelName, ProgressHandler onProgress,
                               bool callerHoldsClaim = false);

    // No name: the cloud model. A name: loads it and stores it as the preferred local model. Posts
    // "modelSelectionChanged". Never fails: false when refused or the load failed.
    QFuture<bool> selectModel(const std::optional<QString>& modelName, StatusHandler onStatus,
                              ProgressHandler onProgress);

    static bool modelSupportsImages(const QString& modelName);

private:
    struct LoadTask;
    struct Preload
    {
        QString modelName;
        ProgressHandler onProgress;
        bool callerHoldsClaim = false;
        bool claimed = false;
        QPromise<bool> promise;

        void progress(double value) const
        {
            if (onProgress)
                onProgress(value);
        }
    };

    QFuture<Result<bool>> startLoadTask(const QString& modelName, MissingModel missing,
                                        const StatusHandler& onStatus, const ProgressHandler& onProgress);
    QFuture<Result<bool>> runLoadTask(const QString& modelName, MissingModel missing,
                                      const StatusHandler& onStatus, const ProgressHandler& onProgress,
                                      std::stop_token stop);
    void preloadListModels(const std::shared_ptr<Preload>& run);
    void preloadWaitForClaims(const std::shared_ptr<Preload>& run, int attempt);
    void preloadWarmUp(const std::shared_ptr<Preload>& run);
    void finishPreload(const std::shared_ptr<Preload>& run, bool ready, double progress);
    void failPreload(const std::shared_ptr<Preload>& run, const Error& failure);
    QFuture<void> pause(double seconds);
    QFuture<ModelInference::Result> warmUp(const QString& modelName, double temperature,
                                           std::stop_token stop);
    void cancelExistingLoadingTask(const QString& modelName);
    int claimCount(const QString& modelName) const;

    LLMManager* m_manager = nullptr;

    mutable QMutex m_loadingMutex;
    QHash<QString, int> m_loadingModels;

    QMutex m_tasksMutex;
    QHash<QString, std::shared_ptr<LoadTask>> m_activeLoadingTasks;
};
