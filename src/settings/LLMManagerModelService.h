#pragma once

#include "settings/LocalModelService.h"

class LLMManager;
class ModelDownloader;

// The local-model settings' view of the real model server manager and downloader. Blocking work runs on the
// language-model worker pool; every answer comes back on the main thread.
class LLMManagerModelService : public LocalModelService
{
    Q_OBJECT

public:
    LLMManagerModelService(LLMManager& manager, ModelDownloader& downloader, QObject* parent = nullptr);

    QStringList downloadedModels() const override;
    bool isDownloading() const override;
    ProgressMap downloadProgress() const override;
    QString processLog() const override;

    void startServer(QObject* context, Reply<void> done) override;
    void localModelsSwitchedOn() override;
    void stopAllProcesses() override;
    void refreshDownloadedModels() override;
    void deleteModel(const QString& name, QObject* context, Reply<bool> done) override;
    void downloadModel(const QString& id, QObject* context, Reply<bool> done) override;
    std::unique_ptr<Run> runPrompt(const QString& model, const QString& prompt, double temperature,
                                   int maxTokens, QObject* context,
                                   std::function<void(const QString&)> onOutput,
                                   std::function<void()> done) override;

private:
    LLMManager& m_manager;
    ModelDownloader& m_downloader;
};
