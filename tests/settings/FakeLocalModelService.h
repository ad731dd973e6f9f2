/*
 * Keeps the service's state in public members that the getters return as they are, while start,
 * delete and download requests wait in pending until answer() completes them in order. Prompt runs
 * bypass that queue: their callbacks are stored for the test to call itself. Change signals come
 * only from the two publish methods, so assigning a member directly notifies nobody.
 */
#pragma once

#include "settings/LocalModelService.h"

#include <QPointer>

// A model server and downloader under the test's control: it records what the page asks, and the test answers
// each request when it chooses, so the states in between can be looked at.
class FakeLocalModelService : public LocalModelService
{
    Q_OBJECT

public:
    struct Pending
    {
        QString what; // "start", "delete <name>", "download <id>"
        std::function<void(const Result<bool>&)> answer;
    };

    // Refers to the service without owning it, so the service must outlive each run it hands out.
    struct FakeRun : Run
    {
        explicit FakeRun(FakeLocalModelService& owner)
            : owner(owner)
        {}
        void stop() override { ++owner.stoppedRuns; }
        FakeLocalModelService& owner;
    };

    QStringList models;
    bool downloading = false;
    ProgressMap progress;
    QString log;
    QList<Pending> pending;
    QStringList calls;
    int stoppedRuns = 0;
    int switchOns = 0;
    // Both callbacks are empty until runPrompt() is called, and a second run replaces those of the
    // first.
    std::function<void(const QString&)> runOutput;
    std::function<void()> runDone;
    QString runModel;
    QString runPromptText;

    // The list is stored before the signal, so a slot that calls downloadedModels() already gets
    // the new one.
    void publishModels(const QStringList& list)
    {
        models = list;
        Q_EMIT downloadedModelsChanged();
    }
    void publishProgress(const QString& id, double value, bool isDownloading)
    {
        progress.insert(id, value);
        downloading = isDownloading;
        Q_EMIT downloadStateChanged();
    }
    // Answers the oldest request.
    void answer(const Result<bool>& result)
    {
        // Taken off the queue before it is called, so a reply that makes a new request finds the
        // queue consistent. There must be a pending request.
        Pending next = pending.takeFirst();
        next.answer(result);
    }

    QStringList downloadedModels() const override { return models; }
    bool isDownloading() const override { return downloading; }
    ProgressMap downloadProgress() const override { return progress; }
    QString processLog() const override { return log; }

    void startServer(QObject* context, Reply<void> done) override
    {
        calls << QStringLiteral("start");
        // Becomes null when the context is destroyed, so a late answer is dropped instead of
        // reaching a page that is gone.
        QPointer<QObject> guard(context);
        // The reply carries no value, so a successful answer loses its bool and only an error is
        // passed on.
        pending.append({QStringLiteral("start"), [guard, done](const Result<bool>& r) {
                            if (guard)
                                done(r ? Result<void>{} : Result<void>(std::unexpected(r.error())));
                        }});
    }
    void localModelsSwitchedOn() override { ++switchOns; }
    void stopAllProcesses() override { calls << QStringLiteral("stop"); }
    void refreshDownloadedModels() override { calls << QStringLiteral("refresh"); }
    void deleteModel(const QString& name, QObject* context, Reply<bool> done) override
    {
        calls << QStringLiteral("delete ") + name;
        QPointer<QObject> guard(context);
        pending.append({QStringLiteral("delete ") + name, [guard, done](const Result<bool>& r) {
                            if (guard)
                                done(r);
                        }});
    }
    void downloadModel(const QString& id, QObject* context, Reply<bool> done) override
    {
        calls << QStringLiteral("download ") + id;
        QPointer<QObject> guard(context);
        pending.append({QStringLiteral("download ") + id, [guard, done](const Result<bool>& r) {
                            if (guard)
                                done(r);
                        }});
    }
    // The context is ignored here, unlike in the queued requests, so the stored callbacks must not
    // be called once their receiver is gone.
    std::unique_ptr<Run> runPrompt(const QString& model, const QString& prompt, double, int, QObject*,
                                   std::function<void(const QString&)> onOutput,
                                   std::function<void()> done) override
    {
        calls << QStringLiteral("run ") + model;
        runModel = model;
        runPromptText = prompt;
        runOutput = onOutput;
        runDone = done;
        return std::make_unique<FakeRun>(*this);
    }
};
