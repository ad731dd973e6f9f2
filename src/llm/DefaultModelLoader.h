#pragma once

#include <QFuture>
#include <QObject>
#include <QString>

class LLMManager;
class ModelLoader;

// Preloads the user's default local model once per run, in the background, shortly after launch. Lives on the
// main thread.
class DefaultModelLoader : public QObject
{
    Q_OBJECT

public:
    static constexpr double startDelay = 2.0;

    DefaultModelLoader(ModelLoader& loader, LLMManager& manager, QObject* parent = nullptr);

    bool hasInitiatedModelLoad() const { return m_initiated; }
    // The background load, once started (finished or not).
    QFuture<void> loadingTask() const { return m_loadingTask; }

    // Schedules the load 2 s from now, once per run, when local models are enabled.
    void loadDefaultModelIfNeeded();
    void loadDefaultModelInBackground();
    // The stored default (tagged ":latest" when it has no tag), else the first listed model, else "".
    QString resolveDefaultModelName() const;

    static void logProgress(double progress);

private:
    ModelLoader* m_loader = nullptr;
    LLMManager* m_manager = nullptr;
    bool m_initiated = false;
    QFuture<void> m_loadingTask;
};
