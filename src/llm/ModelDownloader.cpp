/*
 * Downloads models by running the model server's command-line program, one download at a time.
 * downloadModel queues a request, runDownload makes the checks that need no command, and pullModel
 * tries a direct pull; if that does not succeed, afterPull falls back to creating the model from a
 * one-line Modelfile. A success is confirmed against a fresh listing. Along the way the command's
 * output feeds the progress map, the downloading flag and the last message, which are kept under
 * one mutex and announced by signals.
 */
#include "ModelDownloader.h"
#include "Async.h"

#include "CommandRun.h"
#include "HttpCheck.h"
#include "LLMError.h"
#include "ModelNames.h"
#include "log/Log.h"
#include "paths/AppPaths.h"

#include <QDir>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

TALVO_LOGGING_CATEGORY(lcModelDownloader, "ModelDownloader")

ModelDownloader::ModelDownloader(ModelServerCommand command, QString modelsDir, QUrl connectivityUrl,
                                 QObject* parent)
    : QObject(parent)
    , m_command(std::move(command))
    , m_modelsDir(modelsDir.isEmpty() ? AppPaths::appData() + QStringLiteral("/models")
                                      : std::move(modelsDir))
    , m_connectivityUrl(connectivityUrl.isEmpty() ? defaultConnectivityUrl() : std::move(connectivityUrl))
    , m_check(new HttpCheck(false, this))
{}

ModelDownloader::~ModelDownloader() = default;

// The address must answer with exactly 200, because checkNetworkConnectivity counts other statuses
// as no connection.
QUrl ModelDownloader::defaultConnectivityUrl()
{
    // Set where the network is reached only through a local stand-in (the end-to-end tests).
    const QString configured = qEnvironmentVariable("TALVO_CONNECTIVITY_URL");
    if (!configured.isEmpty())
        return QUrl(configured);
    return QUrl(QStringLiteral("https://api.github.com/zen"));
}

// Supplies the listing that verify asks for after a download. While none is set, verify works with
// an empty list and so cannot confirm a model.
void ModelDownloader::setLister(Lister lister)
{
    m_lister = std::move(lister);
}

// Returns a copy taken under the lock, so the caller can go through it while a download goes on
// changing the original.
ModelDownloader::ProgressMap ModelDownloader::downloadProgress() const
{
    QMutexLocker lock(&m_mutex);
    return m_progress;
}

bool ModelDownloader::isDownloading() const
{
    QMutexLocker lock(&m_mutex);
    return m_downloading;
}

QString ModelDownloader::lastLogMessage() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastLogMessage;
}

// Stores the fraction of one model, 0.0 to 1.0 for the values set here directly, and signals only
// a real change.
void ModelDownloader::setProgress(const QString& name, double value)
{
    {
        QMutexLocker lock(&m_mutex);
        // contains() is needed as well: value() gives 0.0 for an unknown name, so a first progress
        // of 0.0 would otherwise look unchanged and never be entered.
        if (m_progress.contains(name) && m_progress.value(name) == value)
            return;
        m_progress.insert(name, value);
    }
    // Emitted after the inner block has released the mutex, so that a directly connected slot can
    // call downloadProgress(), which locks it again. The two setters below follow the same
    // pattern.
    Q_EMIT downloadProgressChanged();
}

void ModelDownloader::setDownloading(bool downloading)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_downloading == downloading)
            return;
        m_downloading = downloading;
    }
    Q_EMIT isDownloadingChanged();
}

void ModelDownloader::setLastLogMessage(const QString& text)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_lastLogMessage == text)
            return;
        m_lastLogMessage = text;
    }
    Q_EMIT lastLogMessageChanged();
}

// Finds a percentage in a piece of output and returns it as a fraction: "pulling 45% done" splits
// into words, "45%" loses its sign and gives 0.45. The first line containing a percent sign
// decides, so "10%\r20%" gives 0.1.
std::optional<double> ModelDownloader::parseProgress(const QString& chunk)
{
    // The carriage return is among the separators because progress displays use it to redraw a
    // line in place. The pair \r\n merely produces an extra empty line, which has no percent sign
    // and is skipped.
    static const QRegularExpression newline(
        QStringLiteral("[\\n\\r\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
    for (const QString& line : chunk.split(newline)) {
        if (!line.contains(u'%'))
            continue;
        for (const QString& piece : line.split(u' ')) {
            if (!piece.endsWith(u'%'))
                continue;
            bool ok = false;
            const double number = piece.chopped(1).toDouble(&ok);
            // A word such as "%" or "abc%" ends the search; later words and lines are not tried.
            if (!ok)
                return std::nullopt;
            return number / 100.0;
        }
        // The line has a percent sign, but no word ends with it, as in "45%|". That too ends the
        // search.
        return std::nullopt;
    }
    return std::nullopt;
}

// Receives the output of both commands. Text from standard error becomes a warning and an error
// message; only standard output is searched for progress.
void ModelDownloader::handleOutput(const QString& name, const QString& chunk, bool isError,
                                   const char* format)
{
    // The format holds a single %1, and arg() does not look again at the text it inserts, so
    // percent signs in the output come through as they are.
    const QString line = QString::fromLatin1(format).arg(chunk);
    if (isError) {
        qCWarning(lcModelDownloader).noquote() << line;
        setLastLogMessage(QStringLiteral("[Download ERROR] ") + chunk);
        return;
    }
    qCInfo(lcModelDownloader).noquote() << line;
    setLastLogMessage(QStringLiteral("[Download] ") + chunk);
    if (const std::optional<double> fraction = parseProgress(chunk)) {
        setProgress(name, *fraction);
        qCInfo(lcModelDownloader).noquote()
            << QStringLiteral("Download progress for %1: %2%").arg(name).arg(*fraction * 100.0, 0, 'f', 6);
    }
}

// Answers with a plain bool: an invalid address, no answer and a status other than 200 all count
// as not connected.
QFuture<bool> ModelDownloader::checkNetworkConnectivity()
{
    if (!m_connectivityUrl.isValid())
        return QtFuture::makeReadyFuture(false);
    return Async::then(m_check->get(m_connectivityUrl, 5.0), this, [](const HttpCheck::Reply& reply) {
        // Without an answer there is no meaningful status, so this is tested first and the reason
        // goes to the log.
        if (!reply.answered) {
            qCWarning(lcModelDownloader).noquote()
                << "Network connectivity check failed:" << reply.errorString;
            return false;
        }
        return reply.status == 200;
    });
}

// Looks for the name in the list it is given and logs the finding; fetching a current list is up
// to verify.
bool ModelDownloader::verifyModelDownloaded(const QString& name, const QStringList& installed)
{
    qCInfo(lcModelDownloader).noquote()
        << QStringLiteral("Verifying if model %1 was successfully downloaded").arg(name);
    const bool found = ModelNames::contains(installed, name);
    if (found)
        qCInfo(lcModelDownloader).noquote()
            << QStringLiteral("✅ Model %1 verification successful - model found in downloaded list")
                   .arg(name);
    else
        qCWarning(lcModelDownloader).noquote()
            << QStringLiteral("❌ Model %1 verification failed - model not found in downloaded list")
                   .arg(name);
    return found;
}

// Runs the program and separates three outcomes: an error if it could not be found or started,
// false if it ran without success, and true if it succeeded. afterPull depends on this distinction
// for its messages.
QFuture<Result<bool>> ModelDownloader::runCommand(const QString& name, const QStringList& arguments,
                                                  const char* outputFormat, const char* errorFormat)
{
    const std::optional<QString> program = m_command.locate();
    if (!program) {
        qCWarning(lcModelDownloader) << "Ollama binary not found for model download";
        return QtFuture::makeReadyFuture<Result<bool>>(
            std::unexpected(makeLLMError(LLMError::ollamaBinaryNotFound)));
    }
    auto* command =
        new CommandRun(*program, arguments, m_command.downloadEnvironment(m_modelsDir, *program), this);
    // Both handlers are attached before start(), so early output is not missed. They keep the
    // format as a bare pointer, which must stay valid for the whole run; the callers pass string
    // literals.
    command->onStandardOutput(
        [this, name, outputFormat](const QString& chunk) { handleOutput(name, chunk, false, outputFormat); });
    command->onStandardError(
        [this, name, errorFormat](const QString& chunk) { handleOutput(name, chunk, true, errorFormat); });
    return Async::then(command->start(), this, [](const CommandRun::Result& ran) -> Result<bool> {
        // Only a failed start becomes an error here. Other endings are left to succeeded() and
        // reported as true or false.
        if (ran.ending == CommandRun::Result::Ending::FailedToStart)
            return std::unexpected(
                makeModelDownloadError(ModelDownloadError::commandStartError, ran.errorString));
        return ran.succeeded();
    });
}

QFuture<Result<bool>> ModelDownloader::pullModel(const QString& name)
{
    qCInfo(lcModelDownloader).noquote() << QStringLiteral("Attempting direct pull for %1").arg(name);
    // By convention "--" ends the options, so a name beginning with a dash is still read as a
    // name.
    const QStringList arguments{QStringLiteral("pull"), QStringLiteral("--"), name};
    qCInfo(lcModelDownloader).noquote() << "Starting direct pull process with arguments:" << arguments;
    return runCommand(name, arguments, "Pull output: %1", "Pull error: %1");
}

// The fallback: writes a Modelfile consisting of "FROM " and the name, then asks the program to
// create a model of that same name from it.
QFuture<Result<bool>> ModelDownloader::createModelFromModelfile(const QString& name)
{
    using Answer = Result<bool>;
    qCInfo(lcModelDownloader).noquote() << QStringLiteral("Attempting Modelfile approach for %1").arg(name);
    // A private folder (mode 0700), removed with everything in it whatever happens below.
    auto folder =
        std::make_shared<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/talvo-modelfile-XXXXXX"));
    if (!folder->isValid())
        return QtFuture::makeReadyFuture<Answer>(std::unexpected(
            makeModelDownloadError(ModelDownloadError::temporaryFolderError, folder->errorString())));
    const QString modelfilePath = folder->filePath(QStringLiteral("Modelfile"));
    // QSaveFile writes to a temporary file and puts it in place at commit(), so the command does
    // not find a half-written Modelfile.
    QSaveFile modelfile(modelfilePath);
    // The steps run from left to right and stop at the first that fails; errorString() below then
    // describes that step.
    if (!modelfile.open(QIODevice::WriteOnly) ||
        modelfile.write(QStringLiteral("FROM ").toUtf8() + name.toUtf8()) < 0 || !modelfile.commit())
        return QtFuture::makeReadyFuture<Answer>(std::unexpected(
            makeModelDownloadError(ModelDownloadError::modelfileWriteError, modelfile.errorString())));

    const QStringList arguments{QStringLiteral("create"), QStringLiteral("-f"), modelfilePath,
                                QStringLiteral("--"), name};
    qCInfo(lcModelDownloader).noquote() << "Starting model creation process with arguments:" << arguments;
    // The continuation holds the folder. Without that share it would be deleted when this function
    // returns, possibly before the command has read the Modelfile.
    return Async::then(runCommand(name, arguments, "Creation output: %1", "Creation error: %1"), this,
                       [folder](const Answer& created) -> Answer {
                           // No explicit removal is needed on this path: the folder goes with its
                           // last owner.
                           if (!created)
                               return created;
                           // Removed by hand because the destructor could not report a failure. A
                           // folder that stays behind turns the answer into an error, whatever the
                           // command itself answered.
                           if (!folder->remove())
                               return std::unexpected(
                                   makeModelDownloadError(ModelDownloadError::temporaryFolderKept));
                           return created;
                       });
}

// Queues the download and returns its future at once. serverRunning and installed are kept as they
// were at the time of the call, even if the download has to wait its turn.
QFuture<Result<bool>> ModelDownloader::downloadModel(const QString& name, bool serverRunning,
                                                     const QStringList& installed)
{
    // The queue and m_busy have no lock; they rely on being used from this thread alone.
    Q_ASSERT(QThread::currentThread() == thread());
    auto promise = std::make_shared<QPromise<Result<bool>>>();
    promise->start();
    QFuture<Result<bool>> future = promise->future();
    // One download at a time: a later one starts when the one before has answered.
    m_waiting.append([this, promise, name, serverRunning, installed] {
        Async::then(runDownload(name, serverRunning, installed), this,
                    [this, promise](const Result<bool>& outcome) {
                        promise->addResult(outcome);
                        promise->finish();
                        // Cleared only after the answer is given: a caller that reacts to it at
                        // once by asking for another download is put behind those already waiting.
                        m_busy = false;
                        startNextDownload();
                    });
    });
    // Starts the download right away when nothing else is running; otherwise the call has no
    // effect and the entry stays queued.
    startNextDownload();
    return future;
}

// Called after an entry is queued and after a download ends. Those two calls keep the queue
// moving, so each download must finish with an answer.
void ModelDownloader::startNextDownload()
{
    if (m_busy || m_waiting.isEmpty())
        return;
    // Set before the entry runs, so that a call made in the meantime does not start a second
    // download.
    m_busy = true;
    // The entry is taken out of the queue before it is called, so the queue may change while it
    // runs.
    m_waiting.takeFirst()();
}

// Goes through the conditions from cheap to costly: server state, installed models and name first,
// then the network, and only then the command. An early refusal leaves the downloading flag
// untouched.
QFuture<Result<bool>> ModelDownloader::runDownload(const QString& name, bool serverRunning,
                                                   const QStringList& installed)
{
    using Answer = Result<bool>;
    qCInfo(lcModelDownloader).noquote() << QStringLiteral("Starting download for model: %1").arg(name);
    if (!serverRunning) {
        qCWarning(lcModelDownloader) << "Cannot download model - server is not running";
        return QtFuture::makeReadyFuture<Answer>(std::unexpected(makeLLMError(LLMError::serverStartError)));
    }
    // An installed model counts as a success without any network access, and its progress is set
    // to complete.
    if (ModelNames::contains(installed, name)) {
        qCInfo(lcModelDownloader).noquote() << QStringLiteral("Model %1 is already downloaded").arg(name);
        setProgress(name, 1.0);
        setLastLogMessage(QStringLiteral("[Download] Model ") + name +
                          QStringLiteral(" is already downloaded"));
        return QtFuture::makeReadyFuture<Answer>(true);
    }
    // Checked before the name reaches a command line or a Modelfile; pullModel and
    // createModelFromModelfile do not check it themselves.
    if (!ModelNames::isValid(name)) {
        qCWarning(lcModelDownloader) << "Refusing to download a model whose name is not valid";
        setLastLogMessage(QStringLiteral("[Download ERROR] ") +
                          tr("\"%1\" is not a valid model name").arg(name));
        return QtFuture::makeReadyFuture<Answer>(std::unexpected(makeLLMError(LLMError::modelDownloadError)));
    }
    return Async::then(checkNetworkConnectivity(), this, [this, name](bool connected) -> QFuture<Answer> {
        if (!connected) {
            qCWarning(lcModelDownloader) << "Network connectivity check failed - cannot download model";
            setLastLogMessage(
                QStringLiteral("[Download ERROR] Network connectivity check failed - cannot download model"));
            return QtFuture::makeReadyFuture<Answer>(
                std::unexpected(makeLLMError(LLMError::modelDownloadError)));
        }
        // From here on the flag is set, and each way out of afterPull has to clear it again.
        setDownloading(true);
        setProgress(name, 0.0);
        setLastLogMessage(QStringLiteral("[Download] Starting download for ") + name + QStringLiteral("..."));
        return Async::then(pullModel(name), this,
                           [this, name](const Answer& pulled) { return afterPull(name, pulled); });
    });
}

// Takes the result of the direct pull, finishes on success and otherwise starts the fallback. Both
// an error and a plain false lead there, so even a program that could not be started gets a second
// attempt.
QFuture<Result<bool>> ModelDownloader::afterPull(const QString& name, const Result<bool>& pulled)
{
    using Answer = Result<bool>;
    // The first half asks whether there is a value at all, the second whether that value is true.
    if (pulled && *pulled) {
        qCInfo(lcModelDownloader).noquote()
            << QStringLiteral("Model download completed successfully via direct pull: %1").arg(name);
        setProgress(name, 1.0);
        // The flag is cleared before verification, so isDownloading() already says no while the
        // listing is still being fetched.
        setDownloading(false);
        setLastLogMessage(QStringLiteral("[Download] Successfully downloaded ") + name);
        return verify(name);
    }
    // Only an error has a message to show; a command that merely ended without success leaves its
    // last output as the message until the fallback reports.
    if (!pulled) {
        qCWarning(lcModelDownloader).noquote() << "Direct pull failed with error:" << pulled.error().message;
        setLastLogMessage(QStringLiteral("[Download ERROR] Direct pull failed: ") + pulled.error().message);
    }
    qCInfo(lcModelDownloader).noquote()
        << QStringLiteral("Direct pull failed, attempting Modelfile approach for %1...").arg(name);
    return Async::then(
        createModelFromModelfile(name), this, [this, name](const Answer& created) -> QFuture<Answer> {
            if (!created) {
                qCWarning(lcModelDownloader).noquote()
                    << "Modelfile approach failed with error:" << created.error().message;
                setProgress(name, 0.0);
                setDownloading(false);
                setLastLogMessage(QStringLiteral("[Download ERROR] Modelfile approach failed: ") +
                                  created.error().message);
                // The error has been logged and shown as the last message. The caller gets false
                // and not the error, as when both commands run without success.
                return QtFuture::makeReadyFuture<Answer>(false);
            }
            if (!*created) {
                qCWarning(lcModelDownloader).noquote()
                    << QStringLiteral("Both download approaches failed for %1").arg(name);
                // Takes back whatever fraction the attempts had reached, so a failed download is
                // not left looking partly done.
                setProgress(name, 0.0);
                setDownloading(false);
                setLastLogMessage(QStringLiteral("[Download ERROR] Failed to download ") + name +
                                  QStringLiteral(" - both approaches failed"));
                return QtFuture::makeReadyFuture<Answer>(false);
            }
            qCInfo(lcModelDownloader).noquote()
                << QStringLiteral("Model download completed successfully via Modelfile approach: %1")
                       .arg(name);
            setProgress(name, 1.0);
            setDownloading(false);
            setLastLogMessage(QStringLiteral("[Download] Successfully downloaded ") + name +
                              QStringLiteral(" using Modelfile approach"));
            return verify(name);
        });
}

// Confirms a download by asking for a new listing, since the one passed to downloadModel dates
// from before it.
QFuture<Result<bool>> ModelDownloader::verify(const QString& name)
{
    QFuture<Result<QStringList>> listing =
        m_lister ? m_lister() : QtFuture::makeReadyFuture<Result<QStringList>>(QStringList());
    return Async::then(listing, this, [this, name](const Result<QStringList>& listed) -> Result<bool> {
        // A listing that fails is treated as an empty one, so the outcome is "not verified" and
        // not an error.
        if (verifyModelDownloaded(name, listed.value_or(QStringList())))
            return true;
        qCWarning(lcModelDownloader).noquote()
            << QStringLiteral("Model download reported success but verification failed for %1").arg(name);
        setLastLogMessage(
            QStringLiteral("[Download WARNING] Download reported success but verification failed for ") +
            name);
        // The answer is false although the command reported success; the progress stays at the 1.0
        // set earlier.
        return false;
    });
}
