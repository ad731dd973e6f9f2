#pragma once

#include "Error.h"
#include "dictation/WhisperModelInfo.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QSaveFile;

// Everything about the local speech model: the catalogue, the models folder, the selected model, its
// download, and the runs of the command-line recogniser that uses it (one child process per audio file, one
// at a time, in the order they were asked for).
//
// `isReady` says whether the local recogniser can be used: it is switched on, the selected model file
// exists and the last check of model and recogniser did not fail. When it is false, callers send their audio
// to the speech-to-text service instead, so no phrase is lost to a recogniser that cannot run.
class WhisperManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(bool isReady READ isReady NOTIFY isReadyChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString selectedModelSize READ selectedModelSize NOTIFY selectedModelSizeChanged)

public:
    using Completion = std::function<void(const Result<QString>&)>;

    static constexpr double modelReloadThreshold = 300.0;
    static constexpr double preloadTimeLimit = 60.0;
    static constexpr double minimumRunTimeLimit = 30.0;

    explicit WhisperManager(QObject* parent = nullptr);
    ~WhisperManager() override;

    // (size name, file name) of every downloadable model.
    static const QList<std::pair<QString, QString>>& supportedModels();
    static const QHash<QString, ModelDisplayInfo>& modelDisplayInfos();
    // The setting "modelRepositoryURL": base address ending in "/resolve/main/".
    static QString repositoryBaseUrl();
    static QString defaultRepositoryBaseUrl();

    bool isDownloading() const { return m_isDownloading; }
    double downloadProgress() const { return m_downloadProgress; }
    // Bytes of the running (or last) download so far, and its announced length (−1 when the server gave
    // none); both change with downloadProgressChanged.
    qint64 downloadedBytes() const { return m_downloadedBytes; }
    qint64 downloadTotalBytes() const { return m_downloadTotalBytes; }
    // How large the speech model's file is, for the texts that offer it before its download has said.
    static constexpr qint64 modelDownloadBytes = 487'601'967;
    // That size in words, in the megabytes (of 1024 x 1024 bytes) the progress speaks in: "465 MB".
    static QString modelDownloadSize();
    // "about 465 MB", for the buttons that offer the download.
    static QString approximateModelDownloadSize();
    // A download's progress in words: "123 of 466 MB"; when its length is unknown, "123 of about 465 MB"
    // against the model's own size, or "500 MB so far" once past it.
    static QString downloadProgressText(qint64 received, qint64 total);
    // The running (or last) download's progress in words, as above.
    QString downloadProgressText() const;
    bool isReady() const { return m_isReady; }
    QString errorMessage() const { return m_errorMessage; }
    QList<WhisperModelInfo> availableModels() const { return m_availableModels; }
    QString selectedModelSize() const { return m_selectedModelSize; }
    std::optional<QString> preloadedModel() const { return m_preloadedModel; }
    std::optional<QString> preloadedModelSize() const { return m_preloadedModelSize; }
    bool isPreloading() const { return m_isPreloading; }
    // The last check of the selected model in the recogniser failed (or no recogniser could be started).
    bool recognizerCheckFailed() const { return m_preloadFailed; }

    QString modelsDirectory() const;
    void initializeSelectedModel();
    void refreshAvailableModels();
    void selectModel();
    void enableLocalModel();
    // The local speech model was switched off: the recogniser is not used until it is switched on again.
    void disableLocalModel();
    void deleteModel(const QString& size);
    void downloadModel();

    // Queues a check that the selected model loads in the recogniser.
    void preloadModel();
    // Transcribes one audio file. `completion` gets the cleaned text or an error, once, on this object's
    // thread; "Model is not ready" comes before transcribe returns.
    void transcribe(const QString& audioPath, bool isMeeting, const std::optional<QString>& language,
                    Completion completion);
    void checkModelState();
    void clearModelStateForSleep();
    void handleWake();
    void handleApplicationStateChange(Qt::ApplicationState state);
    // Calls `done` once readiness is decided (the first preload finished or found nothing to load), or after
    // 50 polls 0.1 s apart.
    void waitUntilReady(std::function<void()> done);

    // The error as a log line may show it: a failed run's output (the user's words, perhaps) only with
    // verbose logging on.
    static QString describeForLog(const Error& error);
    // True for the errors that say the recogniser could not run at all (no model, nothing preloaded): the
    // audio was not touched and belongs on the speech-to-text road.
    static bool isReadinessError(const Error& error);

    // Removes annotations ("[music]", "(laughs)", "♪ … ♪") and joins the lines with single spaces.
    static QString cleanTranscript(const QString& text);

Q_SIGNALS:
    void isDownloadingChanged();
    void downloadProgressChanged();
    void isReadyChanged();
    void errorMessageChanged();
    void availableModelsChanged();
    void selectedModelSizeChanged();

private:
    struct Job
    {
        bool isPreload = false;
        QString audioPath;
        QString language;
        Completion completion;
    };

    void setDownloading(bool value);
    void setDownloadProgress(double value);
    void setErrorMessage(const QString& value);
    void setSelectedModelSize(const QString& value);
    void updateReadiness();
    std::optional<WhisperModelInfo> entryFor(const QString& size) const;
    QString selectedModelPath() const;
    void clearPreloadState();

    void enqueue(Job job);
    void startNextJob();
    void finishJob();
    void runPreload();
    void runTranscription(Job job);
    QString makePrivateFolder(const QString& prefix) const;

    void pollReadiness(std::function<void()> done, int polls);
    void finishDownload(const QString& fileName);
    void handleDownloadFinished();

    bool m_isDownloading = false;
    double m_downloadProgress = 0.0;
    qint64 m_downloadedBytes = 0;
    qint64 m_downloadTotalBytes = -1;
    bool m_isReady = false;
    QString m_errorMessage;
    QList<WhisperModelInfo> m_availableModels;
    QString m_selectedModelSize = QStringLiteral("Small");

    bool m_localEnabled = true;
    bool m_preloadFailed = false;
    std::optional<QString> m_preloadedModel;
    std::optional<QString> m_preloadedModelSize;
    bool m_isPreloading = false;
    QString m_preloadingSize;                 // the model of the preload under way
    std::optional<double> m_lastModelUseTime; // Scheduler uptime

    QList<Job> m_jobs;
    bool m_jobRunning = false;
    bool m_runningPreload = false;
    bool m_readinessDecided = false;

    QNetworkAccessManager* m_network = nullptr;
    QNetworkReply* m_download = nullptr;
    QSaveFile* m_downloadFile = nullptr;
    QString m_downloadFileName;
};
