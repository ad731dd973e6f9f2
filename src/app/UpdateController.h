#pragma once

#include "Error.h"
#include "updates/UpdateItem.h"
#include "updates/Updater.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

// The application's side of software updates: sets the updater up at launch, starts the checks, answers
// its events and keeps the update log (Talvo/update.log).
class UpdateController : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        QString shortVersion; // empty: unknown
        QUrl feedURL;
        QByteArray publicKey;
        QString logFile;
        QString downloadDir;
    };

    // The settings of this build (version, feed and key from the build configuration).
    static Settings buildSettings();

    explicit UpdateController(Settings settings, QObject* parent = nullptr);
    ~UpdateController() override;

    Updater* updater() const { return m_updater.get(); }
    bool isCheckingForUpdates() const { return m_isCheckingForUpdates; }
    QString logFile() const { return m_settings.logFile; }

    void setupUpdater();
    void checkForUpdatesIfNeeded();
    void writeUpdateLog(const QString& message);
    static QSet<QString> allowedUpdateChannels();

    void handleFeedLoaded(const QList<UpdateItem>& items);
    void handleValidUpdateFound(const UpdateItem& item);
    void handleWillInstallUpdate(const UpdateItem& item);
    void handleWillRelaunch();
    void handleUpdateAborted(const Error& error);

Q_SIGNALS:
    // The token refresh timer must not run while an update is installed.
    void tokenRefreshShouldStop();

private:
    void runDiagnosticFetch();

    Settings m_settings;
    std::unique_ptr<Updater> m_updater;
    bool m_isCheckingForUpdates = false;
};
