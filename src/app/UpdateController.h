#pragma once

#include "Error.h"
#include "updates/UpdateInstaller.h"
#include "updates/UpdateItem.h"
#include "updates/UpdateUserDriver.h"
#include "updates/Updater.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

class UpdateWindow;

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
        QString executablePath; // the running program, replaced by an install
    };

    // The settings of this build (version, feed and key from the build configuration).
    static Settings buildSettings();

    explicit UpdateController(Settings settings, QObject* parent = nullptr);
    ~UpdateController() override;

    Updater* updater() const { return m_updater.get(); }
    bool isCheckingForUpdates() const { return m_isCheckingForUpdates; }
    QString logFile() const { return m_settings.logFile; }

    // Before setupUpdater: who offers found updates (default: the update window, in a widget application),
    // and what starts the new program after an install (default: start it and quit).
    void setUserDriver(UpdateUserDriver* driver) { m_driver = driver; }
    void setRelauncher(std::function<void(const QString& program)> relaunch)
    {
        m_relaunch = std::move(relaunch);
    }
    UpdateWindow* window() const { return m_window; }

    void setupUpdater();
    void checkForUpdatesIfNeeded();
    void writeUpdateLog(const QString& message);
    static QSet<QString> allowedUpdateChannels();

    void handleFeedLoaded(const QList<UpdateItem>& items);
    void handleValidUpdateFound(const UpdateItem& item);
    void handleWillInstallUpdate(const UpdateItem& item);
    void handleWillRelaunch();
    void handleUpdateAborted(const Error& error, const QVariantMap& userInfo = {});
    // The failure's details as one line: "{key: value, ...}".
    static QString describeUserInfo(const QVariantMap& userInfo);

Q_SIGNALS:
    // The token refresh timer must not run while an update is installed.
    void tokenRefreshShouldStop();

private:
    void runDiagnosticFetch();
    void saveWindowFrames();

    Settings m_settings;
    std::unique_ptr<Updater> m_updater;
    bool m_isCheckingForUpdates = false;
    UpdateUserDriver* m_driver = nullptr;
    UpdateWindow* m_window = nullptr;
    std::function<void(const QString&)> m_relaunch;
};
