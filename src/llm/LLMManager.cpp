#include "LLMManager.h"
#include "Async.h"

#include "CommandRun.h"
#include "HttpCheck.h"
#include "LLMError.h"
#include "ModelInference.h"
#include "ModelNames.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "log/Log.h"
#include "paths/AppPaths.h"
#include "scheduler/Scheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPromise>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTcpServer>
#include <QThread>

TALVO_LOGGING_CATEGORY(lcLLMManager, "LLMManager")

namespace {

bool onMainThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

QString listText(const QStringList& list)
{
    return QStringLiteral("[") + list.join(QStringLiteral(", ")) + QStringLiteral("]");
}

// A proxy address as "scheme://user:password@host:port" (or without the scheme), with the user and password
// taken out.
QString withoutUserInfo(const QString& address)
{
    const qsizetype schemeEnd = address.indexOf(QStringLiteral("://"));
    const qsizetype hostStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
    // The last "@": a password may hold "/" or "@" as typed, and a proxy address has no path to hold one.
    const qsizetype at = address.lastIndexOf(u'@');
    if (at < hostStart)
        return address;
    return address.left(hostStart) + address.mid(at + 1);
}

// The user and password of a proxy address with the "@" after them ("user:password@"); empty for none.
QString userInfoOf(const QString& address)
{
    const QString host = withoutUserInfo(address);
    if (host == address)
        return {};
    const qsizetype schemeEnd = address.indexOf(QStringLiteral("://"));
    const qsizetype start = schemeEnd < 0 ? 0 : schemeEnd + 3;
    return address.mid(start, address.size() - host.size());
}

// The user and password of every proxy address the environment gives the server.
QStringList proxyUserInfo(const QProcessEnvironment& environment)
{
    QStringList found;
    for (const QString& key : environment.keys()) {
        if (!key.endsWith(QLatin1String("_proxy"), Qt::CaseInsensitive))
            continue;
        if (const QString userInfo = userInfoOf(environment.value(key)); !userInfo.isEmpty())
            found.append(userInfo);
    }
    return found;
}

// The environment as it goes to the log: proxy addresses may carry a password, which never does.
QString environmentText(const QProcessEnvironment& environment)
{
    QStringList pairs;
    for (const QString& key : environment.keys()) {
        const bool proxy = key.endsWith(QLatin1String("_proxy"), Qt::CaseInsensitive);
        const QString value = environment.value(key);
        pairs << key + QStringLiteral("=") + (proxy ? withoutUserInfo(value) : value);
    }
    return listText(pairs);
}

// Said on the local-model page when another program holds the server's port: the person can only mend it
// by choosing another port, so the setting is named.
Error portInUseError(quint16 port)
{
    Log::warning(lcLLMManager(),
                 QStringLiteral("Port %1 is in use by a program that Talvo did not start").arg(port));
    return makeLLMError(LLMError::serverStartError,
                        LLMManager::tr("port %1 is in use by another program. Close it, or set a free port "
                                       "in the setting \"modelServerPort\" and restart Talvo")
                            .arg(port));
}

bool portIsFree(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}

} // namespace

// The last part of what the server wrote, kept for the report of a failed start.
struct LLMManager::OutputTail
{
    static constexpr qsizetype keep = 8192;

    // The server prints its configuration as it starts, proxy addresses included: their users and passwords
    // (the ones it was given, and any other after a "scheme://") never reach the log.
    explicit OutputTail(QStringList userInfo)
        : secrets(std::move(userInfo))
    {}

    QString cleaned(QString text) const
    {
        static const QRegularExpression afterScheme(QStringLiteral("([A-Za-z][A-Za-z0-9+.\\-]*://)[^\\s]*@"));
        for (const QString& secret : secrets)
            text.remove(secret);
        return text.replace(afterScheme, QStringLiteral("\\1"));
    }

    QStringList secrets;
    QStringDecoder decoder{QStringDecoder::Utf8};
    // The last of the output, whole lines cleaned for the log.
    QString text;
    // The start of a line still being written: an address may be cut anywhere between two reads.
    QString partial;

    // The lines the bytes complete, cleaned for the log; empty while none is complete.
    QString take(const QByteArray& bytes)
    {
        partial += decoder.decode(bytes);
        const qsizetype end = partial.lastIndexOf(u'\n') + 1;
        // A line longer than the tail is not kept waiting for its end.
        const qsizetype upTo = end > 0 ? end : (partial.size() > keep ? partial.size() : 0);
        const QString lines = cleaned(partial.left(upTo));
        partial.remove(0, upTo);
        text += lines;
        if (text.size() > keep)
            text = text.right(keep);
        return lines;
    }

    // What the output holds, the line not yet ended included, cleaned for the log.
    QString all() const { return text + cleaned(partial); }
};

struct LLMManager::Start
{
    QPromise<Result<void>> promise;
    bool done = false;
};

LLMManager::LLMManager(ModelInference& inference, ModelDownloader& downloader, ModelServerCommand command,
                       QString modelsDir, QObject* parent)
    : QObject(parent)
    , m_command(std::move(command))
    , m_modelsDir(modelsDir.isEmpty() ? AppPaths::modelServerModels() : std::move(modelsDir))
    , m_inference(&inference)
    , m_downloader(&downloader)
    , m_probe(new HttpCheck(true, this))
{
    qCInfo(lcLLMManager) << "Initializing LLMManager";
    qCInfo(lcLLMManager).noquote() << "Models directory set to:" << m_modelsDir;
    if (!AppPaths::ensureDir(m_modelsDir)) {
        // Local models are unavailable; the rest of Talvo goes on.
        qCCritical(lcLLMManager).noquote() << "Failed to create models directory:" << m_modelsDir;
        m_initError = makeLLMError(LLMError::modelDirectoryError);
    } else {
        qCInfo(lcLLMManager) << "Created models directory successfully";
    }
    m_downloader->setLister([this] { return listDownloadedModels(); });
    // No server runs at creation, so the first listing cannot succeed yet.
    qCInfo(lcLLMManager).noquote() << "Failed to load initial list of downloaded models:"
                                   << llmErrorMessage(LLMError::serverStartError);
}

LLMManager::~LLMManager()
{
    // Nothing here waits for the event loop: the commands under way are children of this object and end with
    // it (their futures are cancelled); the server is ended and reaped now, within a short grace.
    if (m_currentStart && !m_currentStart->done)
        finishStart(m_currentStart, std::unexpected(makeLLMError(LLMError::serverStartError)));
    if (m_serverProcess) {
        m_serverProcess->disconnect(this);
        CommandRun::endNow(*m_serverProcess, CommandRun::teardownGraceMs);
    }
    for (const QPointer<QProcess>& process : std::as_const(m_stopping)) {
        if (process) {
            process->disconnect(this);
            CommandRun::endNow(*process, CommandRun::teardownGraceMs);
        }
    }
}

LLMManager::ProgressMap LLMManager::downloadProgress() const
{
    QMutexLocker lock(&m_mutex);
    return m_progress;
}

bool LLMManager::isDownloading() const
{
    QMutexLocker lock(&m_mutex);
    return m_downloading;
}

QString LLMManager::lastLogMessage() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastLogMessage;
}

QStringList LLMManager::downloadedModels() const
{
    QMutexLocker lock(&m_mutex);
    return m_downloadedModels;
}

void LLMManager::setDownloadedModels(const QStringList& models)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_downloadedModels == models)
            return;
        m_downloadedModels = models;
    }
    Q_EMIT downloadedModelsChanged();
}

void LLMManager::setLastLogMessage(const QString& text)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_lastLogMessage == text)
            return;
        m_lastLogMessage = text;
    }
    Q_EMIT lastLogMessageChanged();
}

void LLMManager::copyDownloaderState()
{
    const ProgressMap progress = m_downloader->downloadProgress();
    const bool downloading = m_downloader->isDownloading();
    bool progressChanged = false;
    bool downloadingChanged = false;
    {
        QMutexLocker lock(&m_mutex);
        progressChanged = m_progress != progress;
        downloadingChanged = m_downloading != downloading;
        m_progress = progress;
        m_downloading = downloading;
    }
    if (progressChanged)
        Q_EMIT downloadProgressChanged();
    if (downloadingChanged)
        Q_EMIT isDownloadingChanged();
    setLastLogMessage(m_downloader->lastLogMessage());
}

// ---- readiness --------------------------------------------------------------------------------------------

QFuture<bool> LLMManager::checkServerReady()
{
    Log::console(lcLLMManager(), QStringLiteral("Checking if server is ready..."));
    const QUrl url = m_command.versionUrl();
    if (!url.isValid()) {
        qCCritical(lcLLMManager) << "Invalid server URL";
        return QtFuture::makeReadyFuture(false);
    }
    return m_probe->get(url, probeLimit).then([](const HttpCheck::Reply& reply) {
        QString note;
        bool ready = false;
        if (reply.timedOut) {
            note = QStringLiteral("Connection error: ") + reply.errorString;
        } else if (!reply.answered) {
            note = QStringLiteral("Connection error: ") + reply.errorString;
        } else if (reply.status == 200) {
            const QJsonDocument document = QJsonDocument::fromJson(reply.body);
            if (document.isObject()) {
                ready = true;
                Log::console(lcLLMManager(), QStringLiteral("Server version info: ") +
                                                 QString::fromUtf8(document.toJson(QJsonDocument::Compact)));
            }
        } else {
            note = QStringLiteral("Server returned status code: ") + QString::number(reply.status);
        }
        if (!note.isEmpty())
            Log::warning(lcLLMManager(), QStringLiteral("Server check failed: ") + note);
        return ready;
    });
}

QFuture<bool> LLMManager::isServerRunning()
{
    Q_ASSERT(onMainThread());
    if (!hasServerProcess())
        return QtFuture::makeReadyFuture(false);
    return checkServerReady();
}

// ---- start ------------------------------------------------------------------------------------------------

QFuture<Result<void>> LLMManager::startServer()
{
    Q_ASSERT(onMainThread());
    // One start at a time: a second caller shares the outcome of the one under way.
    if (m_currentStart && !m_currentStart->done)
        return m_currentStart->promise.future();
    auto start = std::make_shared<Start>();
    start->promise.start();
    m_currentStart = start;
    QFuture<Result<void>> future = start->promise.future();
    runStart(start);
    return future;
}

void LLMManager::runStart(const std::shared_ptr<Start>& start)
{
    Log::console(lcLLMManager(), QStringLiteral("Starting Ollama server..."));
    if (m_initError) {
        finishStart(start, std::unexpected(*m_initError));
        return;
    }
    Async::then(checkServerReady(), this, [this, start](bool ready) { afterFirstProbe(start, ready); });
}

void LLMManager::afterFirstProbe(const std::shared_ptr<Start>& start, bool ready)
{
    if (start->done)
        return;
    if (ready) {
        if (m_serverProcess && m_serverProcess->state() == QProcess::Running) {
            Log::console(lcLLMManager(),
                         QStringLiteral("Server is already running and responsive, skipping start"));
            finishStart(start, {});
            return;
        }
        // Something else answers on our port: not a server Talvo may use or stop.
        finishStart(start, std::unexpected(portInUseError(m_command.port())));
        return;
    }
    stopAllProcesses();
    whenStopped([this, start] { launchServer(start); });
}

void LLMManager::whenStopped(std::function<void()> fn)
{
    m_stopping.removeIf([](const QPointer<QProcess>& p) { return !p || p->state() == QProcess::NotRunning; });
    if (m_stopping.isEmpty()) {
        fn();
        return;
    }
    // The old server still holds the port; the new one starts once it is gone.
    m_afterStopped.append(std::move(fn));
}

void LLMManager::logServerDiagnostics()
{
    const QString resources = m_command.resourceDir();
    qCInfo(lcLLMManager).noquote() << "Bundle path:" << QCoreApplication::applicationDirPath();
    qCInfo(lcLLMManager).noquote() << "Resource path:"
                                   << (resources.isEmpty() ? QStringLiteral("nil") : resources);
    if (resources.isEmpty())
        return;
    const QDir ollama(resources + QStringLiteral("/Ollama"));
    if (ollama.exists())
        qCInfo(lcLLMManager).noquote() << "Contents of Ollama directory:"
                                       << listText(ollama.entryList(QDir::NoDotAndDotDot | QDir::AllEntries));
    const QDir frameworks(resources + QStringLiteral("/Frameworks"));
    if (frameworks.exists())
        qCInfo(lcLLMManager).noquote()
            << "Contents of Frameworks directory:"
            << listText(frameworks.entryList(QDir::NoDotAndDotDot | QDir::AllEntries));
}

void LLMManager::launchServer(const std::shared_ptr<Start>& start)
{
    if (start->done)
        return;
    logServerDiagnostics();
    const std::optional<QString> program = m_command.locate();
    if (!program) {
        Log::warning(lcLLMManager(), QStringLiteral("Ollama binary not found in bundle"));
        finishStart(start, std::unexpected(makeLLMError(LLMError::serverBinaryNotFound)));
        return;
    }
    qCInfo(lcLLMManager).noquote() << "Ollama binary found at:" << *program;
    // A program that holds the port without answering as a model server would make the new server exit at
    // once, with only its own output to say why.
    if (!portIsFree(m_command.port())) {
        finishStart(start, std::unexpected(portInUseError(m_command.port())));
        return;
    }

    forgetListing();
    auto* process = new QProcess(this);
    process->setProgram(*program);
    process->setArguments({QStringLiteral("serve")});
    const QProcessEnvironment environment = m_command.baseEnvironment(m_modelsDir, *program);
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    CommandRun::endWithParent(*process);
    qCInfo(lcLLMManager).noquote() << "Frameworks path:"
                                   << m_command.resourceDir() + QStringLiteral("/Frameworks");
    qCInfo(lcLLMManager).noquote() << "Server environment configured:" << environmentText(environment);

    // The server's output is read as it comes, so a chatty server never stalls on a full pipe. It may hold
    // request content, so it reaches the log only with verbose logging.
    auto output = std::make_shared<OutputTail>(proxyUserInfo(environment));
    auto errors = std::make_shared<OutputTail>(proxyUserInfo(environment));
    connect(process, &QProcess::readyReadStandardOutput, this, [process, output] {
        const QString lines = output->take(process->readAllStandardOutput());
        if (!lines.isEmpty())
            Log::userContent(lcLLMManager(), QStringLiteral("Server output: ") + lines);
    });
    connect(process, &QProcess::readyReadStandardError, this, [process, errors] {
        const QString lines = errors->take(process->readAllStandardError());
        if (!lines.isEmpty())
            Log::userContent(lcLLMManager(), QStringLiteral("Server error: ") + lines);
    });
    connect(process, &QProcess::started, this, [this, process] {
        if (process != m_serverProcess)
            return;
        m_serverRunning = true;
        Log::console(lcLLMManager(), QStringLiteral("Server process started successfully"));
    });
    connect(process, &QProcess::finished, this, [this, process] {
        if (process == m_serverProcess)
            m_serverRunning = false;
    });
    connect(process, &QProcess::errorOccurred, this, [this, process, start](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || process != m_serverProcess)
            return;
        failStart(start, makeLLMError(LLMError::commandStartError, process->errorString()));
    });
    m_serverProcess = process;
    m_serverTail = {output, errors};
    process->start(QIODevice::ReadOnly);

    Log::console(lcLLMManager(), QStringLiteral("Waiting for server to initialize..."));
    Scheduler::shared().after(startDelay, this, [this, start] { checkReadiness(start, 1); });
}

void LLMManager::checkReadiness(const std::shared_ptr<Start>& start, int attempt)
{
    if (start->done)
        return;
    Log::console(lcLLMManager(),
                 QStringLiteral("Checking server status (attempt %1/%2)...").arg(attempt).arg(startChecks));
    Scheduler::shared().after(checkInterval, this, [this, start, attempt] {
        if (start->done)
            return;
        Async::then(checkServerReady(), this, [this, start, attempt](bool ready) {
            if (start->done)
                return;
            if (ready && m_serverProcess && m_serverProcess->state() == QProcess::Running) {
                Log::console(lcLLMManager(), QStringLiteral("Server is ready!"));
                Async::then(initializeOllamaProcess(), this, [this, start](const Result<void>& outcome) {
                    if (outcome)
                        finishStart(start, {});
                    else
                        failStart(start, outcome.error());
                });
                return;
            }
            if (!m_serverProcess || m_serverProcess->state() == QProcess::NotRunning) {
                const auto [output, errors] = m_serverTail;
                if (output)
                    Log::userContent(lcLLMManager(),
                                     QStringLiteral("Final server output before termination: ") +
                                         output->all());
                if (errors)
                    Log::userContent(lcLLMManager(),
                                     QStringLiteral("Final server error before termination: ") +
                                         errors->all());
                const int status = !m_serverProcess ? -1
                                   : m_serverProcess->exitStatus() == QProcess::NormalExit
                                       ? m_serverProcess->exitCode()
                                       : -1;
                Log::warning(
                    lcLLMManager(),
                    QStringLiteral("Server process terminated unexpectedly with status: %1").arg(status));
                failStart(start, makeLLMError(LLMError::serverStartError));
                return;
            }
            if (attempt >= startChecks) {
                Log::warning(
                    lcLLMManager(),
                    QStringLiteral("Server failed to initialize after %1 attempts").arg(startChecks));
                const auto [output, errors] = m_serverTail;
                if (output)
                    Log::userContent(lcLLMManager(), QStringLiteral("Server output: ") + output->all());
                if (errors)
                    Log::userContent(lcLLMManager(), QStringLiteral("Server error output: ") + errors->all());
                failStart(start, makeLLMError(LLMError::serverStartError));
                return;
            }
            checkReadiness(start, attempt + 1);
        });
    });
}

void LLMManager::failStart(const std::shared_ptr<Start>& start, const Error& cause)
{
    if (start->done)
        return;
    Log::warning(lcLLMManager(), QStringLiteral("Failed to start server: ") + cause.message);
    stopAllProcesses();
    finishStart(start, std::unexpected(makeLLMError(LLMError::serverStartError)));
}

void LLMManager::finishStart(const std::shared_ptr<Start>& start, Result<void> outcome)
{
    if (start->done)
        return;
    start->done = true;
    start->promise.addResult(std::move(outcome));
    start->promise.finish();
    if (m_currentStart == start)
        m_currentStart.reset();
}

QFuture<Result<void>> LLMManager::initializeOllamaProcess()
{
    qCInfo(lcLLMManager) << "Starting Ollama process...";
    const std::optional<QString> program = m_command.locate();
    if (!program) {
        qCCritical(lcLLMManager) << "Ollama binary not found in bundle";
        return QtFuture::makeReadyFuture<Result<void>>(
            std::unexpected(makeLLMError(LLMError::ollamaBinaryNotFound)));
    }
    qCInfo(lcLLMManager).noquote() << "Ollama binary found at:" << *program;
    const QProcessEnvironment environment = m_command.baseEnvironment(m_modelsDir, *program);
    qCInfo(lcLLMManager).noquote() << "Ollama environment configured:" << environmentText(environment);
    auto* command = new CommandRun(*program, {QStringLiteral("--version")}, environment, this);
    command->setTimeLimit(versionCheckLimit);
    command->onStandardOutput([this](const QString& chunk) {
        qCInfo(lcLLMManager).noquote() << "Ollama output:" << chunk;
        setLastLogMessage(QStringLiteral("[Ollama] ") + chunk);
    });
    command->onStandardError([this](const QString& chunk) {
        qCWarning(lcLLMManager).noquote() << "Ollama error:" << chunk;
        setLastLogMessage(QStringLiteral("[Ollama ERROR] ") + chunk);
    });
    m_versionCheck = command;
    return Async::then(command->start(), this, [this](const CommandRun::Result& ran) -> Result<void> {
        m_versionCheck.clear();
        if (!ran.succeeded()) {
            const QString cause = ran.ending == CommandRun::Result::Ending::FailedToStart
                                      ? ran.errorString
                                      : llmErrorMessage(LLMError::ollamaStartError);
            Log::warning(lcLLMManager(), QStringLiteral("Failed to initialize Ollama process: ") + cause);
            return std::unexpected(makeLLMError(LLMError::ollamaStartError));
        }
        Log::console(lcLLMManager(), QStringLiteral("Ollama process initialized successfully"));
        return {};
    });
}

// ---- stop -------------------------------------------------------------------------------------------------

void LLMManager::stopAllProcesses()
{
    // Called on quit and from the server start, both on the main thread: a worker waiting here for the main
    // thread could hold up the quit.
    Q_ASSERT_X(onMainThread(), "stopAllProcesses", "called off the main thread");
    Log::console(lcLLMManager(), QStringLiteral("Stopping Ollama processes..."));
    if (m_versionCheck && m_versionCheck->isRunning()) {
        m_versionCheck->cancel();
        Log::console(lcLLMManager(), QStringLiteral("Ollama process terminated"));
    }
    if (QProcess* process = std::exchange(m_serverProcess, nullptr)) {
        m_serverRunning = false;
        process->terminate();
        Log::console(lcLLMManager(), QStringLiteral("Server process terminated"));
        m_stopping.append(process);
        // A server that ignores the request is killed after the grace period.
        Scheduler::shared().after(stopGraceMs / 1000.0, process, [process] {
            if (process->state() != QProcess::NotRunning)
                process->kill();
        });
        connect(process, &QProcess::finished, this, [this, process] {
            process->deleteLater();
            m_stopping.removeIf([process](const QPointer<QProcess>& p) { return !p || p == process; });
            if (m_stopping.isEmpty()) {
                const QList<std::function<void()>> waiting = std::exchange(m_afterStopped, {});
                for (const auto& fn : waiting)
                    fn();
            }
        });
        if (process->state() == QProcess::NotRunning) {
            process->deleteLater();
            m_stopping.removeAll(process);
        }
    }
    Log::console(lcLLMManager(), QStringLiteral("All Ollama processes stopped"));
}

// ---- command line -----------------------------------------------------------------------------------------

QStringList LLMManager::parseModelList(const QString& listOutput)
{
    static const QRegularExpression newline(
        QStringLiteral("[\\n\\r\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QStringList models;
    for (const QString& line : listOutput.split(newline)) {
        const QStringList words = line.split(space, Qt::SkipEmptyParts);
        if (!words.isEmpty())
            models << words.first();
    }
    return models;
}

std::optional<QStringList> LLMManager::freshDownloadedModels() const
{
    Q_ASSERT(onMainThread());
    if (!m_listed || !hasServerProcess() || Scheduler::shared().uptime() - m_listedAt > listFreshFor ||
        storeState() != m_listedStoreState)
        return std::nullopt;
    return m_listed;
}

QString LLMManager::storeState() const
{
    // A few dozen entries (the manifests, a handful of large files): a look at each costs well under a
    // millisecond, far less than a listing.
    QStringList entries;
    QDirIterator it(m_modelsDir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry = it.nextFileInfo();
        entries.append(QStringLiteral("%1 %2 %3")
                           .arg(entry.filePath())
                           .arg(entry.size())
                           .arg(entry.lastModified().toMSecsSinceEpoch()));
    }
    entries.sort();
    return entries.join(u'\n');
}

void LLMManager::forgetListing()
{
    ++m_listingEra;
    m_listed.reset();
    m_listing.reset();
}

QFuture<Result<QStringList>> LLMManager::knownDownloadedModels()
{
    Q_ASSERT(onMainThread());
    if (const std::optional<QStringList> fresh = freshDownloadedModels())
        return QtFuture::makeReadyFuture<Result<QStringList>>(*fresh);
    if (m_listing && m_listingStartedIn == m_listingEra && !m_listing->isFinished())
        return *m_listing;
    return listDownloadedModels();
}

QFuture<Result<QStringList>> LLMManager::listDownloadedModels()
{
    Q_ASSERT(onMainThread());
    // Read before the listing: a change made while it runs makes it stale at once.
    const QString store = storeState();
    QFuture<Result<QStringList>> listing = listFromServer();
    m_listing = listing;
    m_listingStartedIn = m_listingEra;
    const quint64 era = m_listingEra;
    return Async::then(listing, this, [this, era, store](const Result<QStringList>& models) {
        // A listing that began before a download or a delete may not show it.
        if (models && era == m_listingEra) {
            m_listed = *models;
            m_listedAt = Scheduler::shared().uptime();
            m_listedStoreState = store;
        }
        return models;
    });
}

QFuture<Result<QStringList>> LLMManager::listFromServer()
{
    qCInfo(lcLLMManager) << "Listing downloaded models";
    return Async::then(isServerRunning(), this, [this](bool running) -> QFuture<Result<QStringList>> {
        using Answer = Result<QStringList>;
        if (!running) {
            qCWarning(lcLLMManager) << "Cannot list models - server is not running";
            return QtFuture::makeReadyFuture<Answer>(
                std::unexpected(makeLLMError(LLMError::serverStartError)));
        }
        const std::optional<QString> program = m_command.locate();
        if (!program) {
            qCWarning(lcLLMManager) << "Ollama binary not found for listing models";
            return QtFuture::makeReadyFuture<Answer>(
                std::unexpected(makeLLMError(LLMError::ollamaBinaryNotFound)));
        }
        auto* command = new CommandRun(*program, {QStringLiteral("list")},
                                       m_command.baseEnvironment(m_modelsDir, *program), this);
        command->setTimeLimit(commandLimit);
        qCInfo(lcLLMManager) << "Starting model list process";
        return Async::then(command->start(), this, [](const CommandRun::Result& ran) -> Answer {
            if (ran.ending == CommandRun::Result::Ending::FailedToStart)
                return std::unexpected(makeLLMError(LLMError::commandStartError, ran.errorString));
            if (!ran.succeeded()) {
                qCWarning(lcLLMManager).noquote()
                    << QStringLiteral("Model list failed with status: %1").arg(ran.exitCode);
                // What the program said about it, else how it ended.
                QString cause = ran.standardError.trimmed().section(u'\n', -1).trimmed();
                if (cause.isEmpty())
                    cause = ran.ending == CommandRun::Result::Ending::TimedOut
                                ? LLMManager::tr("no answer in time")
                                : LLMManager::tr("exit status %1").arg(ran.exitCode);
                return std::unexpected(makeLLMError(LLMError::modelListError, cause));
            }
            const QStringList models = parseModelList(ran.standardOutput);
            qCInfo(lcLLMManager).noquote()
                << QStringLiteral("Found %1 downloaded models: %2").arg(models.size()).arg(listText(models));
            return models;
        });
    });
}

QFuture<Result<bool>> LLMManager::deleteModel(const QString& name)
{
    Q_ASSERT(onMainThread());
    qCInfo(lcLLMManager).noquote() << "Deleting model:" << name;
    return Async::then(isServerRunning(), this, [this, name](bool running) -> QFuture<Result<bool>> {
        using Answer = Result<bool>;
        if (!running) {
            qCWarning(lcLLMManager) << "Cannot delete model - server is not running";
            return QtFuture::makeReadyFuture<Answer>(
                std::unexpected(makeLLMError(LLMError::serverStartError)));
        }
        if (!ModelNames::isValid(name)) {
            qCWarning(lcLLMManager) << "Model deletion refused: not a valid model name";
            return QtFuture::makeReadyFuture<Answer>(false);
        }
        const std::optional<QString> program = m_command.locate();
        if (!program) {
            qCWarning(lcLLMManager) << "Ollama binary not found for deleting model";
            return QtFuture::makeReadyFuture<Answer>(
                std::unexpected(makeLLMError(LLMError::ollamaBinaryNotFound)));
        }
        auto* command = new CommandRun(*program, {QStringLiteral("rm"), QStringLiteral("--"), name},
                                       m_command.baseEnvironment(m_modelsDir, *program), this);
        command->setTimeLimit(commandLimit);
        qCInfo(lcLLMManager) << "Starting model deletion process";
        return Async::then(command->start(), this, [this, name](const CommandRun::Result& ran) -> Answer {
            forgetListing();
            if (ran.ending == CommandRun::Result::Ending::FailedToStart)
                return std::unexpected(makeLLMError(LLMError::commandStartError, ran.errorString));
            if (ran.succeeded()) {
                qCInfo(lcLLMManager).noquote() << QStringLiteral("Model %1 deleted successfully").arg(name);
                return true;
            }
            if (!ran.standardError.isEmpty())
                Log::warning(lcLLMManager(), QStringLiteral("Model deletion failed: ") + ran.standardError);
            Log::warning(lcLLMManager(),
                         QStringLiteral("Model deletion failed with status: %1").arg(ran.exitCode));
            return false;
        });
    });
}

QFuture<Result<bool>> LLMManager::downloadModel(const QString& name)
{
    Q_ASSERT(onMainThread());
    forgetListing();
    return Async::then(Async::then(isServerRunning(), this,
                                   [this, name](bool running) {
                                       return m_downloader->downloadModel(name, running, downloadedModels());
                                   }),
                       this, [this](const Result<bool>& downloaded) {
                           forgetListing();
                           copyDownloaderState();
                           if (downloaded && *downloaded)
                               refreshDownloadedModels();
                           return downloaded;
                       });
}

QFuture<Result<QStringList>> LLMManager::listDownloadedModelsOnceStarted()
{
    Q_ASSERT(onMainThread());
    return Async::then(
        startServer(), this, [this](const Result<void>& started) -> QFuture<Result<QStringList>> {
            if (!started)
                return QtFuture::makeReadyFuture<Result<QStringList>>(std::unexpected(started.error()));
            return listDownloadedModels();
        });
}

void LLMManager::refreshDownloadedModels()
{
    Q_ASSERT(onMainThread());
    qCInfo(lcLLMManager) << "Refreshing downloaded models list";
    Async::then(listDownloadedModels(), this, [this](const Result<QStringList>& models) {
        if (models) {
            setDownloadedModels(*models);
            qCInfo(lcLLMManager).noquote() << "Updated downloaded models list:" << listText(*models);
            adoptFirstModelIfSwitchedOn();
        } else {
            // The list stays as it was: a refresh that failed says nothing about which models exist.
            Log::warning(lcLLMManager(),
                         QStringLiteral("Failed to refresh downloaded models: ") + models.error().message);
        }
    });
}

QString LLMManager::firstDownloadedModel() const
{
    for (const QString& name : downloadedModels()) {
        if (!name.isEmpty() && name != QLatin1String("NAME"))
            return name;
    }
    return {};
}

void LLMManager::localModelsSwitchedOn()
{
    Q_ASSERT(onMainThread());
    UserDefaults& defaults = UserDefaults::shared();
    if (defaults.has(DefaultsKeys::preferLocalLLM))
        return;
    defaults.set(DefaultsKeys::localLLMAdoptionPending, true);
    adoptFirstModelIfSwitchedOn();
}

void LLMManager::adoptFirstModelIfSwitchedOn()
{
    UserDefaults& defaults = UserDefaults::shared();
    if (!defaults.get(DefaultsKeys::localLLMAdoptionPending))
        return;
    // A choice made since (the settings, a model picker, switching local models off) is the person's.
    if (defaults.has(DefaultsKeys::preferLocalLLM)) {
        defaults.reset(DefaultsKeys::localLLMAdoptionPending);
        return;
    }
    if (!defaults.get(DefaultsKeys::localLLMEnabled))
        return;
    const QString first = firstDownloadedModel();
    if (first.isEmpty())
        return;
    if (defaults.get(DefaultsKeys::defaultLocalLLMModel).isEmpty())
        defaults.set(DefaultsKeys::defaultLocalLLMModel, first);
    defaults.set(DefaultsKeys::preferLocalLLM, true);
    defaults.reset(DefaultsKeys::localLLMAdoptionPending);
    Log::console(lcLLMManager(),
                 QStringLiteral("Local models are used by default from now on, with ") + first);
}

void LLMManager::initializeIfEnabled()
{
    Q_ASSERT(onMainThread());
    UserDefaults& defaults = UserDefaults::shared();
    if (!defaults.get(DefaultsKeys::localLLMEnabled))
        return;
    // Only the settings' switch writes "localLLMEnabled", and every choice between local and cloud models
    // stores "preferLocalLLM": on with no choice stored is a switch-on made before it was followed here.
    if (!defaults.has(DefaultsKeys::preferLocalLLM) && !defaults.get(DefaultsKeys::localLLMAdoptionPending))
        defaults.set(DefaultsKeys::localLLMAdoptionPending, true);
    Async::then(startServer(), this, [this](const Result<void>& started) {
        if (started)
            refreshDownloadedModels();
        else
            Log::warning(lcLLMManager(),
                         QStringLiteral("Failed to initialize LLM server: ") + started.error().message);
    });
}
