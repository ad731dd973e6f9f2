/*
 * Configures an Updater from build-time settings, connects its signals to the handlers here, and
 * schedules the first update checks. Progress goes to the console, and the main steps of a check
 * or an install also go to a log file. setupUpdater has to run first, as m_updater is null until
 * then. m_isCheckingForUpdates is set when a background check is requested and cleared when the
 * feed loads or the updater aborts. Before an install the window frames are saved and the token
 * refresh is told to stop; the relaunch step then starts the executable and quits this process.
 */
#include "app/UpdateController.h"

#include "app/UpdateWindow.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "files/UserDataFile.h"
#include "log/Log.h"
#include "paths/AppPaths.h"
#include "scheduler/Scheduler.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TALVO_LOGGING_CATEGORY(lcUpdates, "AppDelegate")

namespace {
void say(const QString& line)
{
    Log::console(lcUpdates(), line);
}
} // namespace

// Version, feed address and public key are compiled in through macros. The executable path comes
// from Qt, which needs the application object to exist before this is called.
UpdateController::Settings UpdateController::buildSettings()
{
    Settings settings;
    settings.shortVersion = QStringLiteral(TALVO_VERSION);
    settings.feedURL = QUrl(QStringLiteral(TALVO_UPDATE_FEED_URL));
    settings.publicKey = QByteArrayLiteral(TALVO_UPDATE_PUBLIC_KEY);
    settings.logFile = AppPaths::appData() + QStringLiteral("/update.log");
    settings.downloadDir = AppPaths::caches() + QStringLiteral("/Updates");
    settings.executablePath = QCoreApplication::applicationFilePath();
    return settings;
}

UpdateController::UpdateController(Settings settings, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_relaunch([](const QString& program) {
        // The new program starts on its own; this one leaves the way a quit from the menu would.
        QProcess::startDetached(program, {});
        QCoreApplication::quit();
    })
{}

// Members are destroyed only after this body has run, so deleting the window here puts it ahead of
// m_updater. Without a window the delete does nothing.
UpdateController::~UpdateController()
{
    // The window refers to the updater's reply; it goes first.
    delete m_window;
}

// Connects the signals and sets the install hooks, driver and headers before any check is
// scheduled, so the first check already finds them in place.
void UpdateController::setupUpdater()
{
    say(QStringLiteral("🔧 Initializing updater..."));
    m_updater = std::make_unique<Updater>(Updater::Configuration{
        m_settings.feedURL, m_settings.publicKey, m_settings.shortVersion, m_settings.downloadDir});
    Updater* updater = m_updater.get();
    updater->setAllowedChannels(allowedUpdateChannels() + QSet<QString>{QString()});
    connect(updater, &Updater::didFinishLoadingFeed, this, &UpdateController::handleFeedLoaded);
    connect(updater, &Updater::didFindValidUpdate, this, &UpdateController::handleValidUpdateFound);
    connect(updater, &Updater::willInstallUpdate, this, &UpdateController::handleWillInstallUpdate);
    connect(updater, &Updater::willRelaunchApplication, this, &UpdateController::handleWillRelaunch);
    connect(updater, &Updater::didAbortWithError, this, &UpdateController::handleUpdateAborted);
    // Both lambdas capture the installer by value, so they keep working after this function has
    // returned.
    const UpdateInstaller installer(m_settings.executablePath);
    updater->setInstallCheck([installer] { return installer.canApply(); });
    updater->setInstaller([installer](const QString& file) { return installer.apply(file); });
    // A driver that is already set is kept. The window is made only under a QApplication, since
    // widgets cannot exist with a plain QCoreApplication; in that case the updater is handed
    // whatever m_driver holds, which may be null.
    if (!m_driver && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        m_window = new UpdateWindow;
        m_driver = m_window;
    }
    updater->setUserDriver(m_driver);

    const QString version = m_settings.shortVersion;
    updater->setUserAgentString(QStringLiteral("Talvo/") +
                                (version.isEmpty() ? QStringLiteral("unknown") : version));
    updater->setHttpHeaders({{"Accept", "application/octet-stream"}});
    updater->resetUpdateCycle();

    const QUrl feed = m_settings.feedURL;
    if (feed.isValid() && !feed.isEmpty()) {
        say(QStringLiteral("📡 Feed URL configured: ") + feed.toString());
        if (feed.scheme().toLower() != u"https")
            say(QStringLiteral("⚠️ Warning: Feed URL should use HTTPS for security"));
    }
    // A build without a feed has nothing to check: no check is started, so nothing fails at every launch.
    const bool hasFeed = feed.isValid() && !feed.isEmpty();
    if (!version.isEmpty()) {
        say(QStringLiteral("📱 Current version: ") + version);
    }
    if (!version.isEmpty() && hasFeed) {
        QPointer<UpdateController> self(this);
        // This check runs after 2 s and leaves m_isCheckingForUpdates alone; the one scheduled
        // further down goes through checkForUpdatesIfNeeded after 3 s and does set it.
        Scheduler::shared().after(2.0, this, [self] {
            if (self && self->m_updater)
                self->m_updater->checkForUpdates();
        });
    }
    if (!m_settings.publicKey.isEmpty())
        say(QStringLiteral("📝 EdDSA Key found: ") + QString::fromLatin1(m_settings.publicKey.left(10)) +
            QStringLiteral("..."));
    else
        say(QStringLiteral("⚠️ Warning: No EdDSA Key found in the build configuration"));
    say(QStringLiteral("✅ Updater initialized successfully"));

    if (feed.isValid() && !feed.isEmpty())
        runDiagnosticFetch();

    say(QStringLiteral("📋 Update configuration:"));
    say(QStringLiteral("- Automatic checks enabled: ") +
        (updater->automaticallyChecksForUpdates() ? QStringLiteral("true") : QStringLiteral("false")));
    say(QStringLiteral("- Check interval: ") + QString::number(updater->updateCheckInterval()) +
        QStringLiteral(" seconds"));

    if (hasFeed)
        Scheduler::shared().after(3.0, this, [this] { checkForUpdatesIfNeeded(); });

    if (m_settings.publicKey.isEmpty())
        say(QStringLiteral(
            "⚠️ Warning: Missing required key in the build configuration: TALVO_UPDATE_PUBLIC_KEY"));
    if (feed.isEmpty())
        say(QStringLiteral(
            "⚠️ Warning: Missing required key in the build configuration: TALVO_UPDATE_FEED_URL"));
}

// Fetches the feed a second time, apart from the updater, purely to log the outcome; nothing here
// changes the updater's state. It uses a network manager of its own, which is released with the
// reply.
void UpdateController::runDiagnosticFetch()
{
    say(QStringLiteral("📡 Feed URL: ") + m_settings.feedURL.toString());
    say(QStringLiteral("🔍 Testing feed download..."));
    auto* network = new QNetworkAccessManager(this);
    QNetworkRequest request(m_settings.feedURL);
    // In milliseconds: a transfer that makes no progress for 30 s is aborted. That also ends in
    // finished, so the cleanup below still runs.
    request.setTransferTimeout(30000);
    QNetworkReply* reply = network->get(request);
    connect(reply, &QNetworkReply::finished, network, [reply, network] {
        if (reply->error() != QNetworkReply::NoError) {
            say(QStringLiteral("❌ Feed download failed: ") + reply->errorString());
        } else {
            say(QStringLiteral("📡 Feed HTTP status: ") +
                QString::number(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()));
            say(QStringLiteral("📄 Feed content: ") + QString::fromUtf8(reply->readAll()));
        }
        // The reply is the sender of the signal being handled, so it must not be deleted directly
        // here; deleteLater waits for the event loop.
        reply->deleteLater();
        network->deleteLater();
    });
}

// The flag goes up before the check is queued, so a second call in the meantime returns at once.
// It stays up until handleFeedLoaded or handleUpdateAborted clears it.
void UpdateController::checkForUpdatesIfNeeded()
{
    if (m_isCheckingForUpdates || m_settings.shortVersion.isEmpty() || !m_updater)
        return;
    m_isCheckingForUpdates = true;
    writeUpdateLog(QStringLiteral("🔍 Starting update check for version ") + m_settings.shortVersion);
    QPointer<UpdateController> self(this);
    Scheduler::shared().after(0, this, [self] {
        if (self && self->m_updater)
            self->m_updater->checkForUpdatesInBackground();
    });
}

void UpdateController::handleFeedLoaded(const QList<UpdateItem>& items)
{
    m_isCheckingForUpdates = false;
    say(QStringLiteral("📥 Update feed loaded"));
    if (items.isEmpty())
        return;
    const UpdateItem& latest = items.first();
    if (!m_settings.shortVersion.isEmpty()) {
        // Compares text, not version order: with 1.4.0 running, only an item that says exactly
        // 1.4.0 matches. A match switches automatic downloads off and skips the details below.
        // With no version of its own, the program skips the comparison and logs the details.
        if (latest.versionString == m_settings.shortVersion) {
            say(QStringLiteral("✅ Already on latest version: ") + m_settings.shortVersion);
            m_updater->setAutomaticallyDownloadsUpdates(false);
            return;
        }
        say(QStringLiteral("📦 Update available: ") + latest.displayVersionString);
    }
    say(QStringLiteral("📦 Latest version: ") + latest.displayVersionString);
    say(QStringLiteral("🔐 Signature: ") +
        (latest.signature.isEmpty() ? QStringLiteral("NO_SIGNATURE") : latest.signature));
    say(QStringLiteral("📝 Update details:"));
    say(QStringLiteral("- Version: ") + latest.versionString);
    say(QStringLiteral("- Display version: ") + latest.displayVersionString);
    say(QStringLiteral("- Download URL: ") + latest.fileURL.toString());
    say(QStringLiteral("- File size: ") + QString::number(latest.contentLength));
    say(QStringLiteral("🔍 All properties:"));
    for (auto it = latest.propertiesDictionary.cbegin(); it != latest.propertiesDictionary.cend(); ++it)
        say(QStringLiteral("  ") + it.key() + QStringLiteral(": ") + it.value());
}

void UpdateController::handleValidUpdateFound(const UpdateItem& item)
{
    // The updater itself offers the update it found (one offer until the person answers); checking again
    // from here would find the same release again, without end.
    writeUpdateLog(QStringLiteral("📦 Valid update found: ") + item.displayVersionString);
}

void UpdateController::handleWillInstallUpdate(const UpdateItem&)
{
    writeUpdateLog(QStringLiteral("🔄 Preparing to install update..."));
    saveWindowFrames();
    Q_EMIT tokenRefreshShouldStop();
}

void UpdateController::saveWindowFrames()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // Starts from the stored map, so windows that are hidden or closed now keep the geometry saved
    // for them earlier. The object name is the key: unnamed windows are left out, and of two
    // visible windows with the same name the later one wins.
    QVariantMap frames = UserDefaults::shared().get(DefaultsKeys::windowFrames);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isWindow() && !window->objectName().isEmpty() && window->isVisible())
            frames.insert(window->objectName(), window->saveGeometry());
    }
    UserDefaults::shared().set(DefaultsKeys::windowFrames, frames);
}

// tokenRefreshShouldStop is also emitted by handleWillInstallUpdate, so a receiver can get it
// twice in one update and has to tolerate that.
void UpdateController::handleWillRelaunch()
{
    writeUpdateLog(QStringLiteral("🔄 Application will relaunch for update"));
    Q_EMIT tokenRefreshShouldStop();
    if (m_relaunch)
        m_relaunch(m_settings.executablePath);
}

// Entries come out in key order, as QVariantMap is sorted: b=2 and a=1 give {a: 1, b: 2}. An empty
// map gives {}, and a value that has no string form shows up as empty text after its key.
QString UpdateController::describeUserInfo(const QVariantMap& userInfo)
{
    QStringList entries;
    for (auto it = userInfo.cbegin(); it != userInfo.cend(); ++it)
        entries.append(it.key() + QStringLiteral(": ") + it.value().toString());
    return u'{' + entries.join(QStringLiteral(", ")) + u'}';
}

void UpdateController::handleUpdateAborted(const Error& error, const QVariantMap& userInfo)
{
    // Cleared on failure too; otherwise checkForUpdatesIfNeeded would refuse every later check.
    m_isCheckingForUpdates = false;
    writeUpdateLog(QStringLiteral("❌ Update aborted with error: ") + error.message +
                   QStringLiteral("\nDomain: ") + error.domain + QStringLiteral("\nCode: ") +
                   QString::number(error.code) + QStringLiteral("\nUser Info: ") +
                   describeUserInfo(userInfo));
}

QSet<QString> UpdateController::allowedUpdateChannels()
{
    return {QStringLiteral("release")};
}

// Appends one entry, stamped in UTC from the scheduler's clock, and creates the log with its
// header line first if needed. A failure loses the entry but never stops the update.
void UpdateController::writeUpdateLog(const QString& message)
{
    const QString entry = u'[' + QDateTime(Scheduler::shared().now()).toUTC().toString(Qt::ISODate) +
                          QStringLiteral("] ") + message + u'\n';
    const QString path = m_settings.logFile;
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    {
    };
    // Only a regular file is added to; a link, a pipe or a device in its place is replaced by a new log.
    if (::lstat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        AppPaths::ensureDir(QFileInfo(path).absolutePath());
        UserDataFile header(path, UserDataFile::OddEntry::replace);
        // The steps run in order and stop at the first failure. The header must be committed
        // before the open below, which has no O_CREAT and so cannot create the file.
        if (!header.open(QIODevice::WriteOnly) || header.write("=== Talvo Updater Update Log ===\n") < 0 ||
            !header.commit()) {
            say(QStringLiteral("Failed to write to log file: ") + header.errorString());
            return;
        }
    }
    // The entry at this path may have changed since lstat. O_NOFOLLOW makes the open fail on a
    // link, O_NONBLOCK keeps it from waiting on a pipe without a reader, and O_CLOEXEC keeps the
    // descriptor out of programs started later.
    const int descriptor =
        ::open(name.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return;
    QFile file;
    // On success the QFile owns the descriptor and closes it on every return below; on failure it
    // is still ours to close.
    if (!file.open(descriptor, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return;
    }
    // Looks at the opened file itself rather than the path, so the answer holds for what is about
    // to be written to.
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
        return;
    file.write(entry.toUtf8());
}
