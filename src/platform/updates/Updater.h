#pragma once

#include "Error.h"
#include "scheduler/Scheduler.h"
#include "updates/UpdateItem.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QVariantMap>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class UpdateUserDriver;

// Checks the update feed, and downloads and hands over a release only when its Ed25519 signature verifies
// against the public key built into the application. The feed and the downloads must come over HTTPS
// (plain HTTP is accepted for loopback addresses only). Installing is handed to the system's package tools.
class Updater : public QObject
{
    Q_OBJECT

public:
    struct Configuration
    {
        QUrl feedURL;
        QByteArray publicKey; // base64 Ed25519 public key
        QString currentVersion;
        QString downloadDir;
    };

    using Installer = std::function<Result<void>(const QString& file)>;
    // Whether a downloaded update could be applied to this copy (an error says why not, and how to update).
    using InstallCheck = std::function<Result<void>()>;

    explicit Updater(Configuration configuration, QObject* parent = nullptr);
    ~Updater() override;

    QUrl feedURL() const { return m_config.feedURL; }
    QByteArray publicKey() const { return m_config.publicKey; }
    static bool isSecure(const QUrl& url);

    QString userAgentString() const { return m_userAgent; }
    void setUserAgentString(const QString& userAgent) { m_userAgent = userAgent; }
    QMap<QByteArray, QByteArray> httpHeaders() const { return m_headers; }
    void setHttpHeaders(const QMap<QByteArray, QByteArray>& headers) { m_headers = headers; }
    void setAllowedChannels(const QSet<QString>& channels) { m_allowedChannels = channels; }
    void setUserDriver(UpdateUserDriver* driver) { m_driver = driver; }
    void setInstaller(Installer installer) { m_installer = std::move(installer); }
    void setInstallCheck(InstallCheck check) { m_installCheck = std::move(check); }

    // Settings kept in the user-defaults store.
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    double updateCheckInterval() const;
    void setUpdateCheckInterval(double seconds);
    bool automaticallyDownloadsUpdates() const;
    void setAutomaticallyDownloadsUpdates(bool on);

    // Restarts the timer of automatic checks.
    void resetUpdateCycle();
    void checkForUpdatesInBackground();
    // A check that shows its result. Either kind of check offers a found update, not skipped by the person,
    // through the user driver, one offer at a time.
    void checkForUpdates();
    bool isChecking() const { return m_checking; }
    // An offer waits for the person's answer.
    bool isOfferOpen() const { return m_offerOpen; }
    QString skippedVersion() const;
    // Downloads, verifies and hands over an item.
    void installUpdate(const UpdateItem& item);

Q_SIGNALS:
    void didFinishLoadingFeed(const QList<UpdateItem>& items);
    void didFindValidUpdate(const UpdateItem& item);
    void didNotFindUpdate();
    void willInstallUpdate(const UpdateItem& item);
    // The package tools do the restart on this system; kept for callers that save state before it.
    void willRelaunchApplication();
    // `userInfo` holds what is known about the failure (feed or download address, version, HTTP status...).
    void didAbortWithError(const Error& error, const QVariantMap& userInfo);
    void didDownloadUpdate(const UpdateItem& item, const QString& file);

private:
    void check(bool interactive);
    void onFeedReply(QNetworkReply* reply, bool interactive);
    std::optional<UpdateItem> bestCandidate(const QList<UpdateItem>& items) const;
    void download(const UpdateItem& item, std::function<void(const QString& file)> done);
    void offer(const UpdateItem& item);
    void abort(int code, const QString& message, const QVariantMap& userInfo = {});
    QNetworkReply* get(const QUrl& url);

    Configuration m_config;
    QNetworkAccessManager* m_network;
    QString m_userAgent;
    QMap<QByteArray, QByteArray> m_headers;
    QSet<QString> m_allowedChannels;
    UpdateUserDriver* m_driver = nullptr;
    Installer m_installer;
    InstallCheck m_installCheck;
    bool m_checking = false;
    bool m_offerOpen = false;
    bool m_installing = false;
    Scheduler::TimerId m_cycle = 0;
    QString m_downloadedFile;
    QString m_downloadedVersion;
};
