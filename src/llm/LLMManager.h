#pragma once

#include "CommandRun.h"
#include "Error.h"
#include "ModelDownloader.h"
#include "ModelServerCommand.h"

#include <QFuture>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class HttpCheck;
class ModelInference;
class QProcess;

// Owns the local model server: a child process serving on a private loopback port. Starts it and waits until
// it answers, probes its readiness, lists, downloads and deletes models through its command line, and stops
// every process it started (also when Talvo dies: the children get SIGTERM from the kernel).
//
// Lives on the main thread and is used only there. Nothing blocks it: every operation starts a request or a
// command and answers through a future. When the manager goes, its commands end with it and the server is
// ended and reaped within a short grace.
class LLMManager : public QObject
{
    Q_OBJECT

public:
    using ProgressMap = QMap<QString, double>;
    Q_PROPERTY(ProgressMap downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)
    Q_PROPERTY(QString lastLogMessage READ lastLogMessage NOTIFY lastLogMessageChanged)
    Q_PROPERTY(QStringList downloadedModels READ downloadedModels NOTIFY downloadedModelsChanged)

    // Limits of a start, in Scheduler seconds.
    static constexpr double startDelay = 3.0;
    static constexpr double checkInterval = 2.0;
    static constexpr int startChecks = 15;
    static constexpr double probeLimit = 5.0;
    static constexpr double versionCheckLimit = 10.0;
    static constexpr double commandLimit = 60.0;
    static constexpr int stopGraceMs = 5000;
    // How long a listing of the installed models holds without a change Talvo made: another program may add
    // or remove models on the server meanwhile, which only a new listing shows.
    static constexpr double listFreshFor = 30.0;
    static_assert(stopGraceMs == CommandRun::stopGraceMs);

    // `modelsDir` is the server's own folder (AppPaths::modelServerModels() by default); it is created here.
    LLMManager(ModelInference& inference, ModelDownloader& downloader, ModelServerCommand command = {},
               QString modelsDir = {}, QObject* parent = nullptr);
    ~LLMManager() override;

    // Why local models are unavailable since creation (the models folder could not be made), if they are.
    std::optional<Error> initializationError() const { return m_initError; }

    QString modelDirectory() const { return m_modelsDir; }
    const ModelServerCommand& command() const { return m_command; }
    ModelInference& modelInference() const { return *m_inference; }
    ModelDownloader& modelDownloader() const { return *m_downloader; }

    ProgressMap downloadProgress() const;
    bool isDownloading() const;
    QString lastLogMessage() const;
    QStringList downloadedModels() const;
    // The first of them past the server's header word "NAME"; empty when none is installed.
    QString firstDownloadedModel() const;

    // Starts the server unless it already answers, and waits (on the Scheduler) until it is ready. A second
    // call while a start runs shares its outcome. Fails with serverBinaryNotFound, modelDirectoryError or
    // serverStartError; a port held by a program that Talvo did not start is a serverStartError.
    QFuture<Result<void>> startServer();

    // GET /api/version: ready for status 200 with a JSON object. Given up after probeLimit seconds.
    QFuture<bool> checkServerReady();

    // Whether Talvo's own server process is running (no probe); any thread.
    bool hasServerProcess() const { return m_serverRunning.load(); }
    // The server-running test: our process runs and answers the probe.
    QFuture<bool> isServerRunning();

    // The header word "NAME" is kept as the first entry; consumers skip it.
    QFuture<Result<QStringList>> listDownloadedModels();
    // The installed models as listed last, while that listing holds: read from the running server since it
    // started, within listFreshFor seconds, with no download or delete since and the server's model folder
    // as it was then (a model the server added or removed by itself changes it). None otherwise.
    std::optional<QStringList> freshDownloadedModels() const;
    // The fresh list when there is one, else a listing (one under way is shared). What a send asks, so that
    // its steps list the models once between them.
    QFuture<Result<QStringList>> knownDownloadedModels();
    // Starts the server unless it answers (a start under way is shared), then lists as above: a server
    // still starting is listed once it has started.
    QFuture<Result<QStringList>> listDownloadedModelsOnceStarted();
    // False when the server refused (the reason is logged).
    QFuture<Result<bool>> deleteModel(const QString& name);
    // True when the model is installed afterwards; the list is refreshed then.
    QFuture<Result<bool>> downloadModel(const QString& name);

    // Asks every process to end (killed after stopGraceMs); does not wait.
    void stopAllProcesses();
    // Lists and publishes the result; a failed listing leaves the published list as it was.
    void refreshDownloadedModels();
    // Starts the server when "localLLMEnabled" is true (absent = false), then refreshes the list. Returns at
    // once; failures are logged. Local models switched on before they were made the default on their own
    // (on, with no choice between local and cloud stored) are taken as a switch-on still to follow.
    void initializeIfEnabled();
    // The person switched local models on. Unless they have chosen between local and cloud models before,
    // local models become the default for new chats, with the first model listed as the default model: now
    // when one is listed, else when the first one arrives, whatever is on screen then. The switch-on is kept
    // in the user defaults until then, so a quit before the first model arrives does not lose it.
    void localModelsSwitchedOn();

    // The first word of every line that has one; the header word "NAME" stays.
    static QStringList parseModelList(const QString& listOutput);

Q_SIGNALS:
    void downloadProgressChanged();
    void isDownloadingChanged();
    void lastLogMessageChanged();
    void downloadedModelsChanged();

private:
    struct Start;
    struct OutputTail;

    void runStart(const std::shared_ptr<Start>& start);
    void afterFirstProbe(const std::shared_ptr<Start>& start, bool ready);
    void launchServer(const std::shared_ptr<Start>& start);
    void checkReadiness(const std::shared_ptr<Start>& start, int attempt);
    void finishStart(const std::shared_ptr<Start>& start, Result<void> outcome);
    void failStart(const std::shared_ptr<Start>& start, const Error& cause);
    QFuture<Result<void>> initializeOllamaProcess();
    void logServerDiagnostics();
    void whenStopped(std::function<void()> fn);

    void setDownloadedModels(const QStringList& models);
    // A download, a delete or another server makes the last listing say nothing any more.
    void forgetListing();
    QFuture<Result<QStringList>> listFromServer();
    // The names, sizes and times of what the server's model folder holds: changed by any model the server
    // adds or removes.
    QString storeState() const;
    void adoptFirstModelIfSwitchedOn();
    void setLastLogMessage(const QString& text);
    void copyDownloaderState();

    ModelServerCommand m_command;
    QString m_modelsDir;
    std::optional<Error> m_initError;
    ModelInference* m_inference = nullptr;
    ModelDownloader* m_downloader = nullptr;
    HttpCheck* m_probe = nullptr;

    QProcess* m_serverProcess = nullptr; // main thread
    std::atomic<bool> m_serverRunning{false};
    std::pair<std::shared_ptr<OutputTail>, std::shared_ptr<OutputTail>> m_serverTail;
    QList<QPointer<QProcess>> m_stopping; // asked to end, not yet gone
    QList<std::function<void()>> m_afterStopped;
    std::shared_ptr<Start> m_currentStart;
    QPointer<CommandRun> m_versionCheck; // the version check that runs now

    mutable QMutex m_mutex;
    ProgressMap m_progress;
    bool m_downloading = false;
    QString m_lastLogMessage;
    QStringList m_downloadedModels;

    // The last listing that holds (see freshDownloadedModels), main thread only.
    std::optional<QStringList> m_listed;
    double m_listedAt = 0.0;
    QString m_listedStoreState;
    // Counts the changes that make a listing stale: a listing begun before one is not kept.
    quint64 m_listingEra = 0;
    std::optional<QFuture<Result<QStringList>>> m_listing;
    quint64 m_listingStartedIn = 0;
};
