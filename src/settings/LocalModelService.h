#pragma once

#include "Error.h"

#include <QMap>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

// What the local-model settings need of the model server and the model downloader. Every operation returns at
// once; answers arrive on the main thread. The download flag and progress are the downloader's live values,
// so the page shows a download while it runs, not only once it has ended.
class LocalModelService : public QObject
{
    Q_OBJECT

public:
    using ProgressMap = QMap<QString, double>;
    template <typename T>
    using Reply = std::function<void(const Result<T>&)>;

    // A test run under way; stopping it ends the model program and silences its later output.
    class Run
    {
    public:
        virtual ~Run() = default;
        virtual void stop() = 0;
    };

    using QObject::QObject;

    // As the server lists them; the header word "NAME" may be the first entry.
    virtual QStringList downloadedModels() const = 0;
    virtual bool isDownloading() const = 0;
    virtual ProgressMap downloadProgress() const = 0;
    // The downloader's last line while it downloads, else the server's latest output.
    virtual QString processLog() const = 0;

    virtual void startServer(QObject* context, Reply<void> done) = 0;
    // The person switched local models on: unless they chose between local and cloud models before, the
    // first model listed, now or later, becomes the default for new chats.
    virtual void localModelsSwitchedOn() = 0;
    virtual void stopAllProcesses() = 0;
    // The list is published later through downloadedModelsChanged.
    virtual void refreshDownloadedModels() = 0;
    virtual void deleteModel(const QString& name, QObject* context, Reply<bool> done) = 0;
    virtual void downloadModel(const QString& id, QObject* context, Reply<bool> done) = 0;
    // `onOutput` gets the whole answer so far each time it grows, then the final text; `done` comes last.
    virtual std::unique_ptr<Run> runPrompt(const QString& model, const QString& prompt, double temperature,
                                           int maxTokens, QObject* context,
                                           std::function<void(const QString&)> onOutput,
                                           std::function<void()> done) = 0;

Q_SIGNALS:
    void downloadedModelsChanged();
    void downloadStateChanged();
    void processLogChanged();
};
