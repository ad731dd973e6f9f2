#pragma once

#include "Error.h"
#include "ModelServerCommand.h"

#include <QFuture>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class HttpCheck;

// Fetches a model into the model server: `pull`, and when that fails a one-line Modelfile ("FROM <name>")
// given to `create`. Publishes per-model progress, a downloading flag and the last line of output.
// Lives on the main thread; nothing blocks it. One download runs at a time: a later one waits its turn.
class ModelDownloader : public QObject
{
    Q_OBJECT

public:
    using ProgressMap = QMap<QString, double>;
    Q_PROPERTY(ProgressMap downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)
    Q_PROPERTY(QString lastLogMessage READ lastLogMessage NOTIFY lastLogMessageChanged)

    // The list of installed models after a command, as the server lists them.
    using Lister = std::function<QFuture<Result<QStringList>>()>;

    // `modelsDir` is handed to the commands as OLLAMA_MODELS (Talvo/models by default); `connectivityUrl` is
    // fetched before a download and must answer 200.
    explicit ModelDownloader(ModelServerCommand command = {}, QString modelsDir = {},
                             QUrl connectivityUrl = {}, QObject* parent = nullptr);
    ~ModelDownloader() override;

    static QUrl defaultConnectivityUrl();

    void setLister(Lister lister);

    ProgressMap downloadProgress() const;
    bool isDownloading() const;
    QString lastLogMessage() const;

    // True when the model is installed afterwards. Fails with serverStartError (no server) or
    // modelDownloadError (no network, or a name that cannot be a model's).
    QFuture<Result<bool>> downloadModel(const QString& name, bool serverRunning,
                                        const QStringList& installed);

    // The first "<number>%" piece of the first line holding a '%', as a fraction.
    static std::optional<double> parseProgress(const QString& chunk);

Q_SIGNALS:
    void downloadProgressChanged();
    void isDownloadingChanged();
    void lastLogMessageChanged();

private:
    QFuture<Result<bool>> runDownload(const QString& name, bool serverRunning, const QStringList& installed);
    void startNextDownload();
    QFuture<Result<bool>> runCommand(const QString& name, const QStringList& arguments,
                                     const char* outputFormat, const char* errorFormat);
    QFuture<Result<bool>> pullModel(const QString& name);
    QFuture<Result<bool>> afterPull(const QString& name, const Result<bool>& pulled);
    QFuture<Result<bool>> createModelFromModelfile(const QString& name);
    QFuture<Result<bool>> verify(const QString& name);
    bool verifyModelDownloaded(const QString& name, const QStringList& installed);
    QFuture<bool> checkNetworkConnectivity();
    void handleOutput(const QString& name, const QString& chunk, bool isError, const char* format);

    // Main-thread writes of the published fields.
    void setProgress(const QString& name, double value);
    void setDownloading(bool downloading);
    void setLastLogMessage(const QString& text);

    ModelServerCommand m_command;
    QString m_modelsDir;
    QUrl m_connectivityUrl;
    HttpCheck* m_check = nullptr;
    Lister m_lister;
    QList<std::function<void()>> m_waiting; // downloads waiting for their turn
    bool m_busy = false;

    mutable QMutex m_mutex;
    ProgressMap m_progress;
    bool m_downloading = false;
    QString m_lastLogMessage;
};
