/*
 * Downloads the speech model, tracks whether it can be used, and turns recorded audio into text by
 * running an external recogniser program. Preloads and transcriptions share one queue, m_jobs, and
 * run one at a time; each run has to end in finishJob or the queue stands still. A preload runs
 * the recogniser once on a small test file and notes the model's path in m_preloadedModel, without
 * which a transcription is refused. Readiness is worked out by updateReadiness from the
 * local-model switch, the last preload failure and the model file on disk.
 */
#include "dictation/WhisperManager.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "dictation/RecognitionLanguages.h"
#include "dictation/RecognizerLocator.h"
#include "dictation/RecognizerProcess.h"
#include "dictation/WavFile.h"
#include "dictation/WhisperError.h"
#include "files/UserDataFile.h"
#include "log/Log.h"
#include "paths/AppPaths.h"
#include "scheduler/Scheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHostAddress>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <memory>

TALVO_LOGGING_CATEGORY(lcWhisperManager, "WhisperManager")

namespace {

void console(const QString& line)
{
    Log::console(lcWhisperManager(), line);
}

// Whether the disk of `folder` has room for a recogniser's output (a few lines of text, a page or more on
// disk).
bool hasRoomForOutput(const QString& folder)
{
    constexpr qint64 outputRoomBytes = 16 * 1024;
    const QStorageInfo storage(folder);
    // Storage that cannot be queried counts as having room, so a full disk is reported only when
    // fewer than 16384 free bytes were really measured.
    return !storage.isValid() || storage.bytesAvailable() < 0 || storage.bytesAvailable() >= outputRoomBytes;
}

bool isNewline(QChar c)
{
    const char16_t u = c.unicode();
    // The range covers line feed, vertical tab, form feed and carriage return. A CR LF pair
    // therefore yields an extra empty line, which cleanTranscript drops.
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

bool isAcceptableRepository(const QUrl& url)
{
    // The trailing slash matters because downloadModel appends the file name to this address as
    // plain text.
    if (!url.isValid() || !url.path().endsWith(QLatin1String("/resolve/main/")))
        return false;
    if (url.scheme() == u"https")
        return true;
    // Plain HTTP only to a server on this machine (a local mirror, or the tests' own server).
    const QHostAddress address(url.host());
    return url.scheme() == u"http" &&
           (url.host() == u"localhost" || (!address.isNull() && address.isLoopback()));
}

} // namespace

WhisperManager::WhisperManager(QObject* parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
    // The order counts: the queue is idle here, so preloadModel runs its check at once and looks
    // up the selected size in the list that refreshAvailableModels has just filled.
    initializeSelectedModel();
    refreshAvailableModels();
    preloadModel();
    // In a program without a GUI application object the cast gives null, and the model state is
    // then not checked on activation.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this,
                &WhisperManager::handleApplicationStateChange);
}

WhisperManager::~WhisperManager()
{
    // A download cut off by shutdown is discarded and the model file already in place stays. The
    // file object itself is a child of this manager and is deleted with it.
    if (m_downloadFile)
        m_downloadFile->cancelWriting();
}

const QList<std::pair<QString, QString>>& WhisperManager::supportedModels()
{
    // Must not be empty, as downloadModel takes the first entry. A selected size that is not
    // listed here has no path and so can never be ready.
    static const QList<std::pair<QString, QString>> models{
        {QStringLiteral("Small"), QStringLiteral("ggml-small.bin")}};
    return models;
}

const QHash<QString, ModelDisplayInfo>& WhisperManager::modelDisplayInfos()
{
    static const QHash<QString, ModelDisplayInfo> infos{
        {QStringLiteral("Base"),
         {QStringLiteral("Base"), QStringLiteral("Balanced Mode"), QStringLiteral("bolt.circle"),
          QStringLiteral(
              "Fast and accurate for English speech. Perfect for everyday dictation and note-taking."),
          QStringLiteral("Best for English-only use")}},
        {QStringLiteral("Small"),
         {QStringLiteral("Small"), QStringLiteral("Focus Mode"), QStringLiteral("scope"),
          QStringLiteral(
              "Higher accuracy with slightly longer processing time. Ideal when precision matters most."),
          QStringLiteral("Best accuracy for English")}},
        {QStringLiteral("Medium"),
         {QStringLiteral("Medium"), QStringLiteral("Multilingual Mode"), QStringLiteral("globe"),
          QStringLiteral("Optimized for multiple languages. Essential for non-English speech."),
          QStringLiteral("Best for multiple languages")}},
    };
    return infos;
}

QString WhisperManager::defaultRepositoryBaseUrl()
{
    return QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/");
}

QString WhisperManager::repositoryBaseUrl()
{
    const UserDefaults& defaults = UserDefaults::shared();
    return defaults.has(DefaultsKeys::modelRepositoryURL) ? defaults.get(DefaultsKeys::modelRepositoryURL)
                                                          : defaultRepositoryBaseUrl();
}

// --- published state ---------------------------------------------------------------------------------------

void WhisperManager::setDownloading(bool value)
{
    // The setters stay silent when nothing changes, and assign before they emit, so a connected
    // slot already reads the new value.
    if (m_isDownloading == value)
        return;
    m_isDownloading = value;
    Q_EMIT isDownloadingChanged();
}

namespace {

constexpr double megabyte = 1024.0 * 1024.0;

qint64 wholeMegabytes(qint64 bytes)
{
    // Rounds to the nearest megabyte but never below 1, so a total of 300000 bytes reads as 1 MB
    // and not as 0.
    return std::max<qint64>(qint64(std::llround(double(bytes) / megabyte)), 1);
}

} // namespace

QString WhisperManager::downloadProgressText(qint64 received, qint64 total)
{
    // Rounded down, so the text never claims more than has arrived; a negative count is taken as
    // 0.
    const qint64 done = qint64(double(std::max<qint64>(received, 0)) / megabyte);
    // With no announced total the built-in model size serves as an estimate, and it is dropped
    // from the text once more than that has arrived.
    if (total <= 0) {
        const qint64 expected = wholeMegabytes(modelDownloadBytes);
        if (done > expected)
            return tr("%1 MB so far").arg(done);
        return tr("%1 of about %2 MB").arg(done).arg(expected);
    }
    const qint64 whole = wholeMegabytes(total);
    // For 5.9 MB received of 10.3 MB this gives "5 of 10 MB". The cap keeps the first number from
    // passing the second if more arrives than was announced.
    return tr("%1 of %2 MB").arg(std::min(done, whole)).arg(whole);
}

QString WhisperManager::downloadProgressText() const
{
    return downloadProgressText(m_downloadedBytes, m_downloadTotalBytes);
}

QString WhisperManager::modelDownloadSize()
{
    return tr("%1 MB").arg(wholeMegabytes(modelDownloadBytes));
}

QString WhisperManager::approximateModelDownloadSize()
{
    return tr("about %1").arg(modelDownloadSize());
}

void WhisperManager::setDownloadProgress(double value)
{
    if (m_downloadProgress == value)
        return;
    m_downloadProgress = value;
    Q_EMIT downloadProgressChanged();
}

void WhisperManager::setErrorMessage(const QString& value)
{
    if (m_errorMessage == value)
        return;
    m_errorMessage = value;
    Q_EMIT errorMessageChanged();
}

void WhisperManager::setSelectedModelSize(const QString& value)
{
    if (m_selectedModelSize == value)
        return;
    m_selectedModelSize = value;
    Q_EMIT selectedModelSizeChanged();
}

void WhisperManager::updateReadiness()
{
    const QString path = selectedModelPath();
    // A finished preload is not required: the manager may be ready while the model is still being
    // loaded, and a phrase said then waits in the queue behind that preload.
    const bool ready = m_localEnabled && !m_preloadFailed && !path.isEmpty() && QFileInfo(path).isFile();
    if (m_isReady == ready)
        return;
    m_isReady = ready;
    Q_EMIT isReadyChanged();
}

std::optional<WhisperModelInfo> WhisperManager::entryFor(const QString& size) const
{
    for (const WhisperModelInfo& entry : m_availableModels) {
        if (entry.id == size)
            return entry;
    }
    return std::nullopt;
}

QString WhisperManager::selectedModelPath() const
{
    for (const auto& [size, fileName] : supportedModels()) {
        if (size == m_selectedModelSize)
            return AppPaths::whisperDir() + u'/' + fileName;
    }
    // An empty path means no known model is selected, as after deleteModel has cleared the
    // selection; updateReadiness treats it as not ready.
    return QString();
}

void WhisperManager::clearPreloadState()
{
    // Both fields are set and cleared together. m_preloadFailed is left alone, so clearing them
    // does not by itself make the manager unready.
    m_preloadedModel.reset();
    m_preloadedModelSize.reset();
}

// --- catalogue and selection -------------------------------------------------------------------------------

QString WhisperManager::modelsDirectory() const
{
    const QString path = AppPaths::whisperDir();
    AppPaths::ensureDir(path);
    return path;
}

void WhisperManager::initializeSelectedModel()
{
    // The choice is fixed, and a different value stored in the settings is overwritten at each
    // start.
    setSelectedModelSize(QStringLiteral("Small"));
    UserDefaults::shared().set(DefaultsKeys::selectedWhisperModel, m_selectedModelSize);
}

void WhisperManager::refreshAvailableModels()
{
    QList<WhisperModelInfo> models;
    const QString folder = modelsDirectory();
    for (const auto& [size, fileName] : supportedModels()) {
        const QFileInfo file(folder + u'/' + fileName);
        WhisperModelInfo entry;
        entry.id = size;
        entry.fileName = fileName;
        entry.isAvailable = file.exists();
        if (entry.isAvailable) {
            entry.fileSize = quint64(std::max<qint64>(file.size(), 0));
            entry.size = QLocale().formattedDataSize(qint64(entry.fileSize), 1, QLocale::DataSizeSIFormat);
        }
        entry.displayInfo = modelDisplayInfos().value(size);
        entry.name = entry.displayInfo.displayName;
        entry.description = entry.displayInfo.description;
        entry.isSelected = true;
        models.append(entry);
    }
    // The list is built aside and replaced in one step before the signal, so listeners never see
    // it half filled. Readiness follows because the model file may have appeared or gone.
    m_availableModels = models;
    Q_EMIT availableModelsChanged();
    updateReadiness();
}

void WhisperManager::selectModel()
{
    setSelectedModelSize(QStringLiteral("Small"));
    UserDefaults::shared().set(DefaultsKeys::selectedWhisperModel, m_selectedModelSize);
    // Refreshed before the preload, which may start immediately and needs the entry of the
    // selected size.
    refreshAvailableModels();
    preloadModel();
}

void WhisperManager::enableLocalModel()
{
    setSelectedModelSize(QStringLiteral("Small"));
    UserDefaults::shared().set(DefaultsKeys::selectedWhisperModel, m_selectedModelSize);
    // Has to be set before the refresh, whose last step works out readiness from it. No preload is
    // started here; transcribe asks for one when the model is not loaded yet.
    m_localEnabled = true;
    refreshAvailableModels();
}

void WhisperManager::disableLocalModel()
{
    // The model file and the preload state are kept, so switching the local model on again can go
    // on using them.
    m_localEnabled = false;
    updateReadiness();
}

void WhisperManager::deleteModel(const QString& size)
{
    // The argument is only compared with known sizes and the file name comes from the entry, so a
    // size outside the catalogue deletes nothing.
    const std::optional<WhisperModelInfo> entry = entryFor(size);
    if (!entry)
        return;
    QFile file(modelsDirectory() + u'/' + entry->fileName);
    // On failure the selection and the preload state stay as they were, since the model is still
    // there.
    if (!file.remove()) {
        setErrorMessage(tr("Failed to delete model: ") + file.errorString());
        return;
    }
    // Deleting the selected model empties the selection, so readiness turns false in the refresh
    // below and runPreload finds no entry to load.
    if (m_selectedModelSize == size) {
        setSelectedModelSize(QString());
        UserDefaults::shared().set(DefaultsKeys::selectedWhisperModel, QString());
        clearPreloadState();
    }
    refreshAvailableModels();
}

// --- download ----------------------------------------------------------------------------------------------

void WhisperManager::downloadModel()
{
    // One reply and one file are held as members, so a second download would overwrite the
    // pointers of the first.
    if (m_isDownloading) {
        console(QStringLiteral("A model download is already running"));
        return;
    }
    const QUrl base(repositoryBaseUrl());
    if (!isAcceptableRepository(base)) {
        setErrorMessage(tr("The model repository address must use HTTPS and end in \"/resolve/main/\"."));
        return;
    }
    const QString fileName = supportedModels().first().second;
    auto file =
        std::make_unique<UserDataFile>(modelsDirectory() + u'/' + fileName, UserDataFile::OddEntry::replace);
    // Opened before any published state changes, so a folder that cannot be written leaves an
    // error message but no download shown as running.
    if (!file->open(QIODevice::WriteOnly)) {
        setErrorMessage(file->errorString());
        return;
    }
    setErrorMessage(QString());
    setDownloading(true);
    // The byte counts are reset before setDownloadProgress, whose signal may lead a listener to
    // read the progress text.
    m_downloadedBytes = 0;
    m_downloadTotalBytes = -1;
    setDownloadProgress(0.0);
    m_downloadFileName = fileName;
    // Ownership passes to this object as the Qt parent for the time of the download;
    // handleDownloadFinished takes it back into a unique_ptr.
    m_downloadFile = file.release();
    m_downloadFile->setParent(this);

    QNetworkRequest request(QUrl(base.toString() + fileName));
    // The length check compares with the announced length, so the body must arrive as stored.
    request.setRawHeader("Accept-Encoding", "identity");
    m_download = m_network->get(request);
    // The body goes to disk piece by piece, so the whole model is not held in memory. The pointer
    // test covers a signal that arrives after the members were cleared.
    connect(m_download, &QNetworkReply::readyRead, this, [this] {
        if (m_downloadFile && m_download)
            m_downloadFile->write(m_download->readAll());
    });
    connect(m_download, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        m_downloadedBytes = received;
        // An unknown total is stored as -1, which downloadProgressText answers with its estimate.
        m_downloadTotalBytes = total > 0 ? total : -1;
        // Without an announced length the fraction is unknown; the bar stays where it is, the bytes move on.
        if (total > 0 && double(received) / double(total) != m_downloadProgress)
            setDownloadProgress(double(received) / double(total));
        else
            Q_EMIT downloadProgressChanged();
    });
    connect(m_download, &QNetworkReply::finished, this, &WhisperManager::handleDownloadFinished);
}

void WhisperManager::handleDownloadFinished()
{
    QNetworkReply* reply = m_download;
    std::unique_ptr<QSaveFile> file(m_downloadFile);
    // Cleared before anything else happens, so the signal handlers above no longer touch the reply
    // or the file, and the local unique_ptr deletes the file on each way out.
    m_download = nullptr;
    m_downloadFile = nullptr;
    if (!reply || !file)
        return;
    reply->deleteLater();
    // Takes what arrived after the last readyRead; it has to precede the size checks below.
    file->write(reply->readAll());

    // The new file replaces the old one only when it arrived whole; until then the old model stays.
    QString failure;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    // The tests run from the most to the least telling message. Without an HTTP status the
    // connection itself failed; a 404 sets both a status and a reply error and is reported by its
    // status; an error after a 2xx status means the transfer broke off.
    if (reply->error() != QNetworkReply::NoError && !status.isValid()) {
        failure = reply->errorString();
    } else if (!status.isValid() || status.toInt() < 200 || status.toInt() > 299) {
        failure = tr("The model server answered with HTTP status %1.").arg(status.toInt());
    } else if (reply->error() != QNetworkReply::NoError) {
        failure = reply->errorString();
    } else if (file->size() == 0) {
        failure = tr("The model server sent an empty file.");
    } else if (announced.isValid() && announced.toLongLong() != file->size()) {
        // Catches a body shorter or longer than announced, for instance 900 of 1000 bytes, even
        // when the network layer reported no error.
        failure = tr("The model download was incomplete (%1 of %2 bytes).")
                      .arg(file->size())
                      .arg(announced.toLongLong());
    }
    // Nothing is committed once a check has failed. QSaveFile also makes commit fail if an earlier
    // write did, so a disk that filled up during the download is noticed here.
    if (failure.isEmpty() && !file->commit())
        failure = file->errorString();
    if (!failure.isEmpty()) {
        file->cancelWriting();
        console(QStringLiteral("Model download failed: ") + failure);
        setErrorMessage(failure);
        setDownloading(false);
        return;
    }
    finishDownload(m_downloadFileName);
}

void WhisperManager::finishDownload(const QString& fileName)
{
    setDownloading(false);
    setDownloadProgress(1.0);
    // The earlier failure may have been due to the replaced file. Left set, it would hold
    // readiness at false until another preload succeeds.
    m_preloadFailed = false;
    const bool known = std::any_of(m_availableModels.cbegin(), m_availableModels.cend(),
                                   [&](const WhisperModelInfo& entry) { return entry.fileName == fileName; });
    // Selecting also queues a preload, so the new file is tried out right away.
    if (known)
        selectModel();
    refreshAvailableModels();
}

// --- recogniser runs ---------------------------------------------------------------------------------------

void WhisperManager::enqueue(Job job)
{
    // On an idle queue the job starts inside this call, and one that fails early has called its
    // completion before enqueue returns.
    m_jobs.append(std::move(job));
    if (!m_jobRunning)
        startNextJob();
}

void WhisperManager::startNextJob()
{
    // A job enqueued between finishJob and the queued call to this method starts the queue itself;
    // the queued call then finds a job running and does nothing. Jobs are taken from the front, so
    // their order holds either way.
    if (m_jobRunning || m_jobs.isEmpty())
        return;
    m_jobRunning = true;
    Job job = m_jobs.takeFirst();
    // Remembered here because the job is gone by the time finishJob has to know its kind.
    m_runningPreload = job.isPreload;
    if (job.isPreload)
        runPreload();
    else
        runTranscription(std::move(job));
}

void WhisperManager::finishJob()
{
    // Must be called exactly once for each started job, on failures too; otherwise later phrases
    // wait forever.
    m_jobRunning = false;
    // The first preload, whatever its outcome (no model, no recogniser, loaded), settles readiness.
    if (m_runningPreload)
        m_readinessDecided = true;
    m_runningPreload = false;
    // The next job starts on a fresh turn of the event loop, never inside the previous one's callbacks.
    QMetaObject::invokeMethod(this, &WhisperManager::startNextJob, Qt::QueuedConnection);
}

void WhisperManager::preloadModel()
{
    // One waiting check is enough: a second one would only load the model again right after the first.
    const bool waiting =
        std::any_of(m_jobs.cbegin(), m_jobs.cend(), [](const Job& job) { return job.isPreload; });
    // A preload already running has left the list and does not count as waiting, so one more can
    // be queued behind it.
    if (!waiting)
        enqueue(Job{.isPreload = true});
}

QString WhisperManager::makePrivateFolder(const QString& prefix) const
{
    const QString runtime = AppPaths::runtimeDir();
    // An empty result stands for failure, both here and when the folder cannot be made, and
    // callers must test for it. The random name keeps the folders of separate runs apart, and
    // whoever receives one has to delete it.
    if (runtime.isEmpty())
        return QString();
    const QString path = runtime + u'/' + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // mkdir fails when the name exists, so the folder is always our own fresh one.
    if (!QDir().mkdir(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return QString();
    return path;
}

void WhisperManager::runPreload()
{
    // Finds nothing when the selection is empty. The job then ends without touching the preload
    // state.
    const std::optional<WhisperModelInfo> entry = entryFor(m_selectedModelSize);
    if (!entry) {
        finishJob();
        return;
    }
    // Looked up before the model check, so that the log names the recogniser from the first start on.
    const QString program = RecognizerLocator::find();
    const QString modelPath = modelsDirectory() + u'/' + entry->fileName;
    if (!QFileInfo(modelPath).isFile()) {
        console(QStringLiteral("Model file does not exist at path: ") + modelPath);
        // The file may have gone while Talvo runs: what was preloaded from it is gone too.
        clearPreloadState();
        updateReadiness();
        finishJob();
        return;
    }
    if (program.isEmpty()) {
        console(QStringLiteral("Whisper executable not found"));
        // Without the recogniser no transcription can work, so this counts as a failed preload and
        // takes readiness away.
        m_preloadFailed = true;
        updateReadiness();
        finishJob();
        return;
    }
    const QString folder = makePrivateFolder(QStringLiteral("preload_"));
    QFile testFile(folder + QStringLiteral("/preload_test.txt"));
    // With an empty folder the test stops before opening the file, which would otherwise be
    // created at the root. m_preloadFailed stays as it is, because a missing folder says nothing
    // about the model.
    if (folder.isEmpty() || !testFile.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        testFile.write("test") != 4) {
        console(QStringLiteral("Error preloading model: no private folder for the test file"));
        if (!folder.isEmpty())
            QDir(folder).removeRecursively();
        updateReadiness();
        finishJob();
        return;
    }
    testFile.close();

    // Set only once the run is about to start and cleared in its callback, so that transcribe can
    // tell that this size is being loaded.
    m_isPreloading = true;
    m_preloadingSize = entry->id;
    const QStringList arguments{QStringLiteral("-m"),
                                modelPath,
                                QStringLiteral("-f"),
                                testFile.fileName(),
                                QStringLiteral("--no-timestamps"),
                                QStringLiteral("--language"),
                                QStringLiteral("auto")};
    // Copied for the callback: the selection may change during the run, and what is recorded must
    // be the model that was loaded.
    const QString size = entry->id;
    const QString fileName = entry->fileName;
    RecognizerProcess::start(
        this, program, arguments, QString(), preloadTimeLimit,
        [this, folder, modelPath, size, fileName](const RecognizerProcess::Outcome& outcome) {
            QDir(folder).removeRecursively();
            if (!outcome.launched) {
                console(QStringLiteral("Error preloading model: ") + outcome.launchError);
                clearPreloadState();
                m_preloadFailed = true;
            } else if (!outcome.crashed && !outcome.timedOut && outcome.exitCode == 0) {
                // Only a run that started, ended by itself within the time limit and returned 0
                // counts as loaded; its output is not looked at.
                console(QStringLiteral("Model preloaded successfully: ") + fileName);
                m_preloadedModel = modelPath;
                m_preloadedModelSize = size;
                m_preloadFailed = false;
            } else {
                console(QStringLiteral("Failed to preload model"));
                clearPreloadState();
                m_preloadFailed = true;
            }
            m_isPreloading = false;
            // State and readiness are settled before finishJob marks the first decision as made
            // and lets the next job start.
            updateReadiness();
            finishJob();
        });
}

// Hands the audio to the queue, or fails through the completion at once when the manager is not
// ready. The completion can therefore run before this method returns.
void WhisperManager::transcribe(const QString& audioPath, bool isMeeting,
                                const std::optional<QString>& language, Completion completion)
{
    Q_UNUSED(isMeeting) // the run is the same for meetings
    m_lastModelUseTime = Scheduler::shared().uptime();
    checkModelState();
    if (!m_isReady) {
        completion(std::unexpected(makeWhisperError(WhisperError::modelNotReady)));
        return;
    }
    QString chosen = language.value_or(QStringLiteral("auto"));
    if (!RecognitionLanguages::isAllowed(chosen)) {
        // Only known languages reach the command line, so a value can never be read as an option.
        console(QStringLiteral("Unknown recognition language, using auto"));
        chosen = QStringLiteral("auto");
    }
    // A preload of the chosen model under way (the first phrase of a start, said while the model loads) is
    // waited for: another one would load the model a second time before the phrase is heard.
    const bool loadingChosenModel = m_isPreloading && m_preloadingSize == m_selectedModelSize;
    // An empty m_preloadedModelSize differs from the selected size, so this also covers a model
    // that was never loaded or was cleared. The preload is queued ahead of the phrase, and the
    // queue's order makes sure it has run when the phrase's turn comes.
    if (m_preloadedModelSize != std::optional<QString>(m_selectedModelSize) && !loadingChosenModel)
        preloadModel();
    enqueue(Job{.audioPath = audioPath, .language = chosen, .completion = std::move(completion)});
}

// Runs the recogniser for one phrase in a private folder of its own and reports through the
// completion. Model and folder are checked first, and those failures end the job without starting
// a process.
void WhisperManager::runTranscription(Job job)
{
    // The phrase may have waited a while, and the model file can have been deleted since it was
    // preloaded.
    if (m_preloadedModel && !QFileInfo(*m_preloadedModel).isFile()) {
        console(QStringLiteral("Model file does not exist at path: ") + *m_preloadedModel);
        clearPreloadState();
    }
    // Also met when the preload queued ahead of this phrase failed, or when the state was cleared
    // for sleep in the meantime.
    if (!m_preloadedModel) {
        updateReadiness();
        job.completion(std::unexpected(makeWhisperError(WhisperError::modelNotPreloaded)));
        finishJob();
        return;
    }
    const QString folder = makePrivateFolder(QStringLiteral("whisper_"));
    if (folder.isEmpty()) {
        const QString runtime = AppPaths::runtimeDir();
        // A full disk is told apart from other causes so that the user gets the fitting message.
        // An empty runtime path leaves no disk to measure and is reported as a missing private
        // folder.
        job.completion(std::unexpected(makeWhisperError(!runtime.isEmpty() && !hasRoomForOutput(runtime)
                                                            ? WhisperError::noRoom
                                                            : WhisperError::noPrivateFolder)));
        finishJob();
        return;
    }
    // Given without an extension: the recogniser adds ".txt" itself, and the callback reads the
    // file under that name. The audio path is made absolute so that it does not depend on the
    // directory the process runs in.
    const QString outputBase = folder + QStringLiteral("/transcription");
    const QStringList arguments{QStringLiteral("-m"),
                                *m_preloadedModel,
                                QStringLiteral("-otxt"),
                                QStringLiteral("--no-timestamps"),
                                QStringLiteral("-of"),
                                outputBase,
                                QFileInfo(job.audioPath).absoluteFilePath(),
                                QStringLiteral("--language"),
                                job.language};
    // Long enough for a slow machine, short enough that a hung recogniser does not hold up the queue.
    const double limit =
        std::max(minimumRunTimeLimit, 4.0 * WavFile::durationSeconds(job.audioPath).value_or(0.0));
    // Moved out of the job, which ends with this method, while the callback runs later.
    Completion completion = std::move(job.completion);
    RecognizerProcess::start(
        this, RecognizerLocator::find(), arguments, folder, limit,
        [this, folder, outputBase, limit, completion](const RecognizerProcess::Outcome& outcome) {
            Result<QString> result;
            // The order of the cases matters: a recogniser stopped for taking too long may look
            // crashed as well, and the time limit is the better explanation.
            if (!outcome.launched) {
                result =
                    makeError(QStringLiteral("QProcess"), int(QProcess::FailedToStart), outcome.launchError);
            } else if (outcome.timedOut) {
                Error stopped = makeWhisperError(WhisperError::timedOut);
                stopped.message = tr("The recogniser was stopped after %1 seconds").arg(limit);
                result = std::unexpected(stopped);
            } else if (outcome.crashed || outcome.exitCode != 0) {
                // Output that is not valid UTF-8 is dropped, so the error message then holds only
                // its fixed beginning.
                QStringDecoder decoder(QStringDecoder::Utf8);
                QString text = decoder.decode(outcome.output);
                if (decoder.hasError())
                    text.clear();
                result = std::unexpected(makeRecognizerError(outcome.crashed ? -1 : outcome.exitCode, text));
            } else {
                QFile file(outputBase + QStringLiteral(".txt"));
                if (file.open(QIODevice::ReadOnly)) {
                    result = cleanTranscript(QString::fromUtf8(file.readAll()));
                } else {
                    result = makeError(QStringLiteral("QFile"), int(file.error()), file.errorString());
                }
            }
            // Nothing came out, and there is no room for it: that, not the recogniser, is why.
            const bool nothingOut = !result || QFileInfo(outputBase + QStringLiteral(".txt")).size() == 0;
            // Replaces the result when the output file is missing or empty and the disk is full.
            // An empty file on a disk with room remains a success with an empty transcript. This
            // has to come before the folder is deleted, which removes the file and frees space.
            if (outcome.launched && !outcome.timedOut && nothingOut && !hasRoomForOutput(folder))
                result = std::unexpected(makeWhisperError(WhisperError::noRoom));
            QDir(folder).removeRecursively();
            if (result)
                Log::userContent(lcWhisperManager(), QStringLiteral("Recogniser output: ") + *result);
            else
                Log::userContent(lcWhisperManager(),
                                 QStringLiteral("Recogniser failed: ") + result.error().message);
            // The next job starts only on a later turn of the event loop, so the completion still
            // comes first. A transcription requested from within the completion finds the queue
            // free.
            finishJob();
            completion(result);
        });
}

bool WhisperManager::isReadinessError(const Error& error)
{
    const std::optional<WhisperError> kind = whisperErrorOf(error);
    // An error of another domain gives an empty optional, which equals neither case. These two
    // concern the state of the model and not the recording.
    return kind == WhisperError::modelNotReady || kind == WhisperError::modelNotPreloaded;
}

void WhisperManager::checkModelState()
{
    // Without a recorded use nothing can expire, and a model idle for exactly the threshold is
    // still kept.
    if (!m_lastModelUseTime || Scheduler::shared().uptime() - *m_lastModelUseTime <= modelReloadThreshold)
        return;
    console(QStringLiteral("⚠️ Model state expired - reloading"));
    clearPreloadState();
    preloadModel();
}

void WhisperManager::clearModelStateForSleep()
{
    console(QStringLiteral("💤 System going to sleep - clearing model state"));
    clearPreloadState();
    // With the time forgotten, the next activation does not find the state expired and reload on
    // top of the preload that handleWake asks for.
    m_lastModelUseTime.reset();
}

void WhisperManager::handleWake()
{
    console(QStringLiteral("⚡️ System waking up - preloading model"));
    preloadModel();
}

void WhisperManager::handleApplicationStateChange(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive) {
        console(QStringLiteral("📱 App becoming active - verifying model state"));
        // Reloads only after a long idle time, so ordinary switching between windows costs
        // nothing.
        checkModelState();
    } else if (state == Qt::ApplicationInactive) {
        console(QStringLiteral("📱 App entering background"));
    }
}

void WhisperManager::waitUntilReady(std::function<void()> done)
{
    pollReadiness(std::move(done), 0);
}

void WhisperManager::pollReadiness(std::function<void()> done, int polls)
{
    // Waits for the first decision, not for readiness: without a speech model it is never ready.
    if (m_isReady || m_readinessDecided || polls >= 50) {
        // Called at once when the decision is already made, and otherwise after at most 50 polls
        // 0.1 s apart, about 5 seconds. The caller must still check readiness itself.
        done();
        return;
    }
    // Each poll schedules the next and hands the callback on; the lambda is mutable so that it can
    // be moved along.
    Scheduler::shared().after(0.1, this, [this, done = std::move(done), polls]() mutable {
        pollReadiness(std::move(done), polls + 1);
    });
}

QString WhisperManager::describeForLog(const Error& error)
{
    // The message of a recogniser error contains the program's raw output, so the ordinary log
    // gets only the exit status. Other errors are logged in full.
    if (isRecognizerError(error) && !Log::verbose())
        return tr("Process failed: ") +
               tr("exit status %1 (the recogniser's output is logged with verbose logging on)")
                   .arg(error.code);
    return error.message;
}

QString WhisperManager::cleanTranscript(const QString& text)
{
    // The matches are the shortest possible, so text between two bracketed notes survives.
    // "[music] Hello", "♪ la ♪" and "world" on three lines become "Hello world": the second line
    // is left empty and dropped.
    static const QRegularExpression annotations(QStringLiteral("\\[.*?\\]|\\(.*?\\)|♪.*?♪"));
    QStringList kept;
    qsizetype start = 0;
    // Runs one step past the end, so that a last line without a newline is handled like the
    // others.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isNewline(text.at(i)))
            continue;
        QString line = text.mid(start, i - start);
        start = i + 1;
        line.remove(annotations);
        // Removes a note sign that had no partner on its line, but keeps the words beside it.
        line.remove(QStringLiteral("♪"));
        line = line.trimmed();
        if (!line.isEmpty())
            kept.append(line);
    }
    return kept.join(u' ').trimmed();
}
