/*
 * Runs the update cycle: fetch the feed, pick the newest release for this copy, offer it, then
 * download, verify and install it. Checks started by the timer or by a person share one path,
 * which ends in a signal or in abort. Network replies arrive later on the event loop, so flags for
 * a running check, an open offer and a running install keep these stages from overlapping
 * themselves. A verified download is remembered by version and can be reused by a later install.
 */
#include "updates/Updater.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "files/UserDataFile.h"
#include "log/Log.h"
#include "updates/UpdateFeed.h"
#include "updates/UpdateSignature.h"
#include "updates/UpdateUserDriver.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>

TALVO_LOGGING_CATEGORY(lcUpdater, "Updater")

namespace {
// Limits the time without any data moving, not the whole transfer, so a slow but steady download
// can take longer.
constexpr int kTransferTimeoutMs = 60000;

enum Code
{
    InsecureFeed = 1,
    NetworkFailure,
    BadFeed,
    Unsigned,
    NoKey,
    BadDownload,
    BadSignature,
    InstallFailed
};
} // namespace

// The channel set starts with just the empty name, which matches items that give no channel.
// setAllowedChannels replaces the set, so a caller that still wants those items must include the
// empty name.
Updater::Updater(Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_config(std::move(configuration))
    , m_network(new QNetworkAccessManager(this))
    , m_allowedChannels({QString()})
{
    // Default installer: opens the file with the desktop's handler. Success here means the file
    // was handed over, not that the handler has finished.
    m_installer = [](const QString& file) -> Result<void> {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
            return makeError(
                QStringLiteral("Updater"), InstallFailed,
                QObject::tr("No program is set up to install %1.").arg(QFileInfo(file).fileName()));
        return {};
    };
}

Updater::~Updater()
{
    Scheduler::shared().cancel(m_cycle);
}

bool Updater::isSecure(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https")
        return true;
    const QHostAddress host(url.host());
    return scheme == u"http" && (url.host() == u"localhost" || host.isLoopback());
}

bool Updater::automaticallyChecksForUpdates() const
{
    return UserDefaults::shared().get(DefaultsKeys::updateAutomaticallyChecks);
}

void Updater::setAutomaticallyChecksForUpdates(bool on)
{
    UserDefaults::shared().set(DefaultsKeys::updateAutomaticallyChecks, on);
}

double Updater::updateCheckInterval() const
{
    return UserDefaults::shared().get(DefaultsKeys::updateCheckInterval);
}

// One hour is the shortest interval stored: 600 becomes 3600, 7200 stays. A timer that is already
// running keeps its old interval until resetUpdateCycle.
void Updater::setUpdateCheckInterval(double seconds)
{
    UserDefaults::shared().set(DefaultsKeys::updateCheckInterval, std::max(3600.0, seconds));
}

bool Updater::automaticallyDownloadsUpdates() const
{
    return UserDefaults::shared().get(DefaultsKeys::updateAutomaticallyDownloads);
}

void Updater::setAutomaticallyDownloadsUpdates(bool on)
{
    UserDefaults::shared().set(DefaultsKeys::updateAutomaticallyDownloads, on);
}

// Cancels before starting, so at most one timer runs. Call it after changing the settings, which
// are read only here; with checks off or no feed address, no timer is left.
void Updater::resetUpdateCycle()
{
    Scheduler::shared().cancel(m_cycle);
    m_cycle = 0;
    if (automaticallyChecksForUpdates() && !m_config.feedURL.isEmpty())
        m_cycle =
            Scheduler::shared().every(updateCheckInterval(), this, [this] { checkForUpdatesInBackground(); });
}

void Updater::checkForUpdatesInBackground()
{
    check(false);
}

void Updater::checkForUpdates()
{
    check(true);
}

// Shared by feed and download, so both carry the same headers. The redirect policy refuses a step
// from HTTPS down to HTTP, which isSecure could not catch because it sees only the first address.
// The caller must release the reply.
QNetworkReply* Updater::get(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (!m_userAgent.isEmpty())
        request.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
    for (auto it = m_headers.cbegin(); it != m_headers.cend(); ++it)
        request.setRawHeader(it.key(), it.value());
    return m_network->get(request);
}

void Updater::check(bool interactive)
{
    // A second request during a check is dropped, not queued, even if a person made it.
    if (m_checking)
        return;
    if (!isSecure(m_config.feedURL)) {
        abort(InsecureFeed, tr("The update feed must be an HTTPS address."));
        return;
    }
    m_checking = true;
    QNetworkReply* reply = get(m_config.feedURL);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, interactive] { onFeedReply(reply, interactive); });
}

void Updater::onFeedReply(QNetworkReply* reply, bool interactive)
{
    // Deleted later because this runs inside the reply's own signal.
    reply->deleteLater();
    // Cleared before any signal goes out, so a slot may start a new check.
    m_checking = false;
    if (reply->error() != QNetworkReply::NoError) {
        QVariantMap info;
        // There is no status when the failure came before any HTTP answer, such as a failed host
        // lookup.
        if (const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            status.isValid())
            info.insert(QStringLiteral("httpStatus"), status.toInt());
        abort(NetworkFailure, tr("The update feed could not be loaded: %1").arg(reply->errorString()), info);
        return;
    }
    const auto items = UpdateFeed::parse(reply->readAll());
    if (!items) {
        abort(BadFeed, items.error().message);
        return;
    }
    Q_EMIT didFinishLoadingFeed(*items);
    const std::optional<UpdateItem> candidate = bestCandidate(*items);
    if (!candidate) {
        Q_EMIT didNotFindUpdate();
        return;
    }
    // Only the presence of a signature is tested here; download verifies it once the bytes are
    // there.
    if (candidate->signature.isEmpty()) {
        abort(Unsigned,
              tr("Talvo %1 is not signed and will not be installed.").arg(candidate->displayVersionString),
              {{QStringLiteral("version"), candidate->versionString}});
        return;
    }
    if (m_config.publicKey.isEmpty()) {
        abort(NoKey, tr("This build of Talvo has no update signing key, so updates cannot be verified."));
        return;
    }
    // Compared as exact text, and only for the best candidate: if 1.5 was skipped, a feed that
    // also has 1.4 does not fall back to it.
    if (candidate->versionString == skippedVersion()) {
        Log::console(
            lcUpdater(),
            QStringLiteral("Talvo %1 was skipped, not offered").arg(candidate->displayVersionString));
        Q_EMIT didNotFindUpdate();
        return;
    }
    Q_EMIT didFindValidUpdate(*candidate);
    // With a driver, nothing is downloaded until the person answers. Without one, a background
    // check may fetch the file ahead for a later installUpdate, hence the empty callback.
    if (m_driver)
        offer(*candidate);
    else if (!interactive && automaticallyDownloadsUpdates())
        download(*candidate, [](const QString&) {});
}

void Updater::offer(const UpdateItem& item)
{
    // One offer at a time: a later check that finds the same release leaves the open window as it is.
    if (m_offerOpen)
        return;
    m_offerOpen = true;
    UpdateOffer offer{item, m_config.currentVersion, QString()};
    // A copy that cannot replace itself still gets the offer, with the reason attached.
    if (m_installCheck) {
        if (const auto possible = m_installCheck(); !possible)
            offer.cannotInstallReason = possible.error().message;
    }
    // The driver may keep the callback longer than this object lives, so it holds a guarded
    // pointer and its own copy of the item. Answers after the offer has closed are ignored.
    QPointer<Updater> self(this);
    m_driver->showUpdateFound(offer, [self, item](UpdateChoice choice) {
        if (!self || !self->m_offerOpen)
            return;
        switch (choice) {
        // The offer stays open here so that Install can be chosen again after a failure;
        // installUpdate closes it on success.
        case UpdateChoice::install:
            self->installUpdate(item);
            break;
        case UpdateChoice::skipThisVersion:
            UserDefaults::shared().set(DefaultsKeys::updateSkippedVersion, item.versionString);
            self->m_offerOpen = false;
            break;
        // Nothing is stored, so the next check can offer the same release again.
        case UpdateChoice::remindLater:
            self->m_offerOpen = false;
            break;
        }
    });
}

QString Updater::skippedVersion() const
{
    return UserDefaults::shared().get(DefaultsKeys::updateSkippedVersion);
}

// Returns nothing when no allowed item is newer than the running version. With 1.4.0 running,
// items 1.4, 1.9 and 1.10 give 1.10; of two equal versions the first in the feed stays.
std::optional<UpdateItem> Updater::bestCandidate(const QList<UpdateItem>& items) const
{
    std::optional<UpdateItem> best;
    for (const UpdateItem& item : items) {
        if (!m_allowedChannels.contains(item.channel))
            continue;
        if (UpdateFeed::compareVersions(item.versionString, m_config.currentVersion) <= 0)
            continue;
        if (!best || UpdateFeed::compareVersions(item.versionString, best->versionString) > 0)
            best = item;
    }
    return best;
}

// Calls done only with a verified file: at once for a kept download, otherwise after the network
// reply. On failure it calls abort instead, so done must not be relied on for cleanup.
void Updater::download(const UpdateItem& item, std::function<void(const QString& file)> done)
{
    if (m_downloadedVersion == item.versionString && QFileInfo::exists(m_downloadedFile)) {
        // The kept download is checked again: the file may have changed since it was verified.
        QFile kept(m_downloadedFile);
        if (kept.open(QIODevice::ReadOnly) &&
            UpdateSignature::verify(kept.readAll(), item.signature.toLatin1(), m_config.publicKey)) {
            done(m_downloadedFile);
            return;
        }
        // Forgotten, so the release is fetched afresh below.
        m_downloadedFile.clear();
        m_downloadedVersion.clear();
    }
    const QVariantMap info{{QStringLiteral("version"), item.versionString},
                           {QStringLiteral("downloadURL"), item.fileURL.toString()}};
    if (!isSecure(item.fileURL)) {
        abort(BadDownload, tr("The update download must be an HTTPS address."), info);
        return;
    }
    QNetworkReply* reply = get(item.fileURL);
    connect(reply, &QNetworkReply::finished, this, [this, reply, item, info, done = std::move(done)] {
        reply->deleteLater();
        QVariantMap replyInfo = info;
        if (const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            status.isValid())
            replyInfo.insert(QStringLiteral("httpStatus"), status.toInt());
        if (reply->error() != QNetworkReply::NoError) {
            abort(BadDownload, tr("The update could not be downloaded: %1").arg(reply->errorString()),
                  replyInfo);
            return;
        }
        const QByteArray data = reply->readAll();
        replyInfo.insert(QStringLiteral("downloadedBytes"), data.size());
        // A length of 0 means the feed gave none, and the test is skipped.
        if (item.contentLength > 0 && data.size() != item.contentLength) {
            abort(BadDownload, tr("The update download is incomplete."), replyInfo);
            return;
        }
        // Verified in memory, before anything is written to the download folder.
        if (!UpdateSignature::verify(data, item.signature.toLatin1(), m_config.publicKey)) {
            abort(BadSignature, tr("The update's signature is not valid; it was not installed."), replyInfo);
            return;
        }
        // Only the last part of the address path is used, which keeps the file inside downloadDir.
        // An empty name, as from a path ending in a slash, or one with a leading dot gets the
        // fixed name.
        QString name = QFileInfo(item.fileURL.path()).fileName();
        if (name.isEmpty() || name.startsWith(u'.'))
            name = QStringLiteral("talvo-update");
        QDir().mkpath(m_config.downloadDir);
        const QString path = m_config.downloadDir + u'/' + name;
        UserDataFile file(path, UserDataFile::OddEntry::replace);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
            abort(BadDownload, tr("The update could not be saved: %1").arg(file.errorString()), replyInfo);
            return;
        }
        // Recorded only after the commit, so the pair names a completely saved file.
        m_downloadedFile = path;
        m_downloadedVersion = item.versionString;
        Q_EMIT didDownloadUpdate(item, path);
        done(path);
    });
}

void Updater::installUpdate(const UpdateItem& item)
{
    if (m_installing)
        return;
    const QVariantMap info{{QStringLiteral("version"), item.versionString},
                           {QStringLiteral("downloadURL"), item.fileURL.toString()}};
    // Tested again because this method is public and can be called without a check before it.
    if (item.signature.isEmpty() || m_config.publicKey.isEmpty()) {
        abort(Unsigned,
              tr("Talvo %1 is not signed and will not be installed.").arg(item.displayVersionString), info);
        return;
    }
    // Asked before the download, so a copy that cannot be replaced does not fetch the file for
    // nothing.
    if (m_installCheck) {
        if (const auto possible = m_installCheck(); !possible) {
            abort(InstallFailed, possible.error().message, info);
            return;
        }
    }
    m_installing = true;
    download(item, [this, item, info](const QString& file) {
        Q_EMIT willInstallUpdate(item);
        const auto installed = m_installer(file);
        m_installing = false;
        if (!installed) {
            abort(InstallFailed, installed.error().message, info);
            return;
        }
        // Closed before the driver is told, so an answer sent while it dismisses the offer has no
        // effect.
        m_offerOpen = false;
        if (m_driver)
            m_driver->dismissUpdate();
        Q_EMIT willRelaunchApplication();
    });
}

// Common end of the failures: it clears the flags so that a new attempt is not turned away, then
// logs and signals the error. The offer is left open, and the driver gets the message to show in
// it.
void Updater::abort(int code, const QString& message, const QVariantMap& userInfo)
{
    m_checking = false;
    m_installing = false;
    Log::warning(lcUpdater(), message);
    QVariantMap info = userInfo;
    if (!info.contains(QStringLiteral("feedURL")))
        info.insert(QStringLiteral("feedURL"), m_config.feedURL.toString());
    Q_EMIT didAbortWithError(Error{QStringLiteral("Updater"), code, message}, info);
    if (m_offerOpen && m_driver)
        m_driver->showInstallError(message);
}
