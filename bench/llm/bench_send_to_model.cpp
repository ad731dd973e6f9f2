// Return in a chat's message box to the model's first output, through the chat engine as the application
// connects it (the installed models checked, the question stored, the model loaded, the run started), beside
// a direct request to the model server for the same answer. The fake model server stands in for the real
// one on loopback. Budget: the send takes at most 0.3 s more than the direct request, both with the list of
// installed models read a moment before (a chat just opened) and with it stale (a model deleted since).
#include "app/wiring/LocalInferenceAdapter.h"
#include "app/wiring/LocalModelLoaderAdapter.h"
#include "chat/Chat.h"
#include "chat/ChatService.h"
#include "chat/ChatViewModel.h"
#include "chat/FolderManager.h"
#include "chat/LocalLLMChatService.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "llm/LLMManager.h"
#include "llm/ModelDownloader.h"
#include "llm/ModelInference.h"
#include "llm/ModelLoader.h"
#include "llm/ModelServerCommand.h"
#include "paths/AppPaths.h"
#include "scheduler/Scheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int rounds = 5;
constexpr double budgetMs = 300;
const QString model = QStringLiteral("bench");

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Runs the event loop until `done` holds, or the limit passes; whether it held.
bool waitFor(const std::function<bool()>& done, int limitMs = 30000)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// The local inference of the application, noting when its first output arrives.
class TimedInference : public LocalInference
{
public:
    explicit TimedInference(LocalInference& inner)
        : m_inner(inner)
    {}
    RunId run(const LocalInferenceRequest& request, std::function<void(const QString&)> onOutput,
              std::function<void(Result<QString>)> done) override
    {
        return m_inner.run(
            request,
            [this, onOutput](const QString& text) {
                if (!firstOutput)
                    firstOutput = clock.nsecsElapsed();
                if (onOutput)
                    onOutput(text);
            },
            std::move(done));
    }
    void cancel(RunId run) override { m_inner.cancel(run); }

    QElapsedTimer clock;
    std::optional<qint64> firstOutput;

private:
    LocalInference& m_inner;
};

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.conf")));
    UserDefaults::setShared(&defaults);
    defaults.set(DefaultsKeys::localLLMEnabled, true);
    AppPaths::setRoots({dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("cache")),
                        dir.filePath(QStringLiteral("run"))});

    // The fake installed where Talvo looks for the model server, with its script beside it.
    QDir().mkpath(dir.filePath(QStringLiteral("share/Ollama")));
    const QString program = dir.filePath(QStringLiteral("share/Ollama/ollama-package"));
    if (!QFile::link(QStringLiteral(TALVO_FAKE_MODEL_SERVER), program)) {
        std::printf("bench_send_to_model: the fake model server is missing\n");
        return 1;
    }
    QFile script(program + QStringLiteral(".json"));
    if (!script.open(QIODevice::WriteOnly))
        return 1;
    script.write(
        QJsonDocument(
            QJsonObject{{QStringLiteral("models"), QJsonArray{QString(model + QStringLiteral(":latest"))}},
                        {QStringLiteral("run"), QJsonObject{{QStringLiteral("chunks"),
                                                             QJsonArray{QStringLiteral("Hello there.")}}}}})
            .toJson());
    script.close();

    ModelServerCommand command;
    command.setResourceDir(dir.filePath(QStringLiteral("share")));
    command.setPort(freePort());
    ModelInference inference(command, dir.filePath(QStringLiteral("client-models")));
    ModelDownloader downloader(command, dir.filePath(QStringLiteral("client-models")),
                               QUrl(QStringLiteral("http://127.0.0.1:9/")));
    LLMManager manager(inference, downloader, command, dir.filePath(QStringLiteral("server-models")));
    QFuture<Result<void>> started = manager.startServer();
    if (!waitFor([&] { return started.isFinished(); }) || !started.result()) {
        std::printf("bench_send_to_model: the fake model server did not start\n");
        return 1;
    }
    ModelLoader loader(manager);
    LocalModelLoaderAdapter loaderAdapter(loader);
    LocalInferenceAdapter inferenceAdapter(manager);
    TimedInference timed(inferenceAdapter);
    LocalLLMChatService local(&loaderAdapter, &timed);
    ChatService service;
    service.setLocalChatService(&local);

    // The direct request: the model's run, the list of installed models given.
    QList<double> direct;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        std::optional<qint64> first;
        QFuture<ModelInference::Result> run = inference.runStreamingInference(
            model, QStringLiteral("User: Hi\n\nAssistant:"), 0.7, 100, true,
            {QStringLiteral("NAME"), QString(model + QStringLiteral(":latest"))}, [&](const QString&) {
                if (!first)
                    first = clock.nsecsElapsed();
            });
        if (!waitFor([&] { return run.isFinished(); }) || !first) {
            std::printf("bench_send_to_model: the direct run gave no output\n");
            return 1;
        }
        direct.append(double(*first) / 1e6);
    }

    // Return in a chat's box, as the view hands it to the chat engine, to the model's first output.
    const auto send = [&]() -> std::optional<double> {
        const ChatPtr chat = Chat::create(QStringLiteral("Bench"), model, {}, Scheduler::shared().now());
        ChatViewModel view(chat, nullptr, service, &loaderAdapter);
        view.setNewMessage(QStringLiteral("Hi"));
        timed.firstOutput.reset();
        timed.clock.start();
        view.sendMessage();
        if (!waitFor([&] { return timed.firstOutput.has_value(); }))
            return std::nullopt;
        const double ms = double(*timed.firstOutput) / 1e6;
        // The answer ends before the next round.
        waitFor([&] {
            return !chat->messages().isEmpty() && !chat->isReplyInProgress(chat->messages().last().id);
        });
        return ms;
    };
    QList<double> fresh;
    QList<double> stale;
    for (int round = 0; round < rounds; ++round) {
        // A delete (here of a model that is not installed) leaves the list stale: the send lists once.
        QFuture<Result<bool>> deleted = manager.deleteModel(QStringLiteral("absent"));
        waitFor([&] { return deleted.isFinished(); });
        const std::optional<double> afterDelete = send();
        // Read a moment ago, as when the chat opened: the send lists nothing.
        QFuture<Result<QStringList>> listed = manager.listDownloadedModels();
        waitFor([&] { return listed.isFinished(); });
        const std::optional<double> afterListing = send();
        if (!afterDelete || !afterListing) {
            std::printf("bench_send_to_model: a send gave no output\n");
            return 1;
        }
        stale.append(*afterDelete);
        fresh.append(*afterListing);
    }

    const double directMs = median(direct);
    const double freshMs = median(fresh);
    const double staleMs = median(stale);
    std::printf("bench_send_to_model: median of %d, to the model's first output\n", rounds);
    std::printf("  direct request to the model server: %.1f ms\n", directMs);
    std::printf("  Return, installed models listed a moment before: %.1f ms (+%.1f ms, budget +%.0f ms)\n",
                freshMs, freshMs - directMs, budgetMs);
    std::printf("  Return, installed models to be listed again: %.1f ms (+%.1f ms, budget +%.0f ms)\n",
                staleMs, staleMs - directMs, budgetMs);
    const bool within = freshMs - directMs <= budgetMs && staleMs - directMs <= budgetMs;
    std::printf("  %s\n", within ? "within budget" : "OVER BUDGET");
    return within ? 0 : 1;
}
