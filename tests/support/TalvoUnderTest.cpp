/*
 * Prepares a private home, defaults and environment, runs the built program in them, and watches
 * it from outside through its output, its X windows and /proc. What signIn(), storeProfile() and
 * useModelServer() put into the defaults and the environment reaches the program at the next
 * start(), so they belong before it. The text read from the process gathers in one buffer that the
 * log methods search and start() empties. start() and waitForLog() poll while events run, and give
 * up early once the process has ended.
 */
#include "TalvoUnderTest.h"

#include "FakeAccountService.h"
#include "FakeModelServer.h"
#include "TestServices.h"
#include "XdoTool.h"
#include "account/TokenManager.h"
#include "account/UserProfile.h"
#include "defaults/DefaultsKeys.h"
#include "keychain/SecretServiceKeychain.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

const QString kKeychainService = QStringLiteral("com.talvo.app");
// Far wider than the tray item's window, far narrower than the main window's smallest size.
constexpr int minimumMainWindowWidth = 200;

bool isAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // A zombie has ended; only its parent's bookkeeping is left.
    const QByteArray fields = stat.readAll();
    // The process name stands in brackets and may itself hold spaces or brackets, so the state
    // letter is sought after the last one: in "7 (a) b) Z 1" that bracket is at index 7 and the
    // letter at 9.
    return fields.mid(fields.lastIndexOf(')') + 2, 1) != "Z";
}

} // namespace

TalvoUnderTest::TalvoUnderTest(const QString& name)
    : m_home(TestServices::scratchDir(name))
    , m_environment(QProcessEnvironment::systemEnvironment())
{
    QDir().mkpath(m_home + QStringLiteral("/config/talvo"));
    // scratchDir() has just emptied the home, so no setting of an earlier run is left. The file
    // lies under the XDG_CONFIG_HOME handed to Talvo below.
    m_defaults = std::make_unique<UserDefaults>(defaultsFile());
    m_defaults->set(DefaultsKeys::isFirstTimeUser, false);
    m_defaults->set(DefaultsKeys::hasCompletedOnboarding, true);
    m_defaults->set(DefaultsKeys::isChatEnabled, true);
    m_defaults->set(DefaultsKeys::verboseLogging, true);

    m_environment.insert(QStringLiteral("HOME"), m_home);
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/config"));
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/data"));
    m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home + QStringLiteral("/cache"));
    // A platform chosen for the test program, such as offscreen, would otherwise be inherited and
    // leave no X window for start() to find.
    m_environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Widgets reach the accessibility bus even when it was switched on after the session started.
    m_environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    // Leak reports of the desktop libraries at exit are not what these tests look at.
    m_environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

TalvoUnderTest::~TalvoUnderTest()
{
    printOutputIfFailed();
    stop();
}

void TalvoUnderTest::printOutputIfFailed()
{
    // m_printed keeps the output from appearing twice when cleanup() calls this and the destructor
    // does so again; start() resets it for the next run.
    if (QTest::currentTestFailed() && !m_printed) {
        m_printed = true;
        qInfo().noquote() << "Talvo's output:\n" << output();
    }
}

void TalvoUnderTest::storeProfile()
{
    UserProfile profile;
    profile.id = 42;
    profile.email = QStringLiteral("ada@example.com");
    profile.username = QStringLiteral("ada");
    profile.provider = QStringLiteral("google");
    profile.provider_id = QStringLiteral("g-42");
    profile.created_at = QStringLiteral("2024-01-01T00:00:00Z");
    m_defaults->set(DefaultsKeys::currentUserProfile, profile.toJson());
}

bool TalvoUnderTest::signIn(const FakeAccountService& account)
{
    storeProfile();
    m_environment.insert(QStringLiteral("TALVO_ACCOUNT_SERVICE_URL"), account.baseUrl().toString());
    m_environment.insert(QStringLiteral("TALVO_API_KEY"), account.apiKey());
    // The Secret Service is shared by the session, unlike the scratch home, so items of an earlier
    // test are cleared first.
    SecretServiceKeychain keychain;
    (void)keychain.removeAll(kKeychainService);
    // Seconds since the epoch, with the milliseconds as a fraction: the access token is marked to
    // expire in an hour (3600) and the refresh token in a day (86400).
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const QList<std::pair<QString, QString>> items{
        {TokenManager::accessTokenKey, account.currentAccessToken()},
        {TokenManager::refreshTokenKey, account.currentRefreshToken()},
        {TokenManager::expirationKey, TokenManager::expiryText(now + 3600)},
        {TokenManager::refreshTokenExpirationKey, TokenManager::expiryText(now + 86400)},
        {QStringLiteral("userId"), QStringLiteral("42")}};
    for (const auto& [key, value] : items) {
        // The first failed save ends the sign-in; items stored before it stay in the Secret
        // Service.
        if (const Result<void> saved = keychain.save(kKeychainService, key, value); !saved) {
            qWarning().noquote() << "could not store" << key
                                 << "in the Secret Service:" << saved.error().message;
            return false;
        }
    }
    return true;
}

void TalvoUnderTest::useModelServer(const FakeModelServer& server, const QString& model)
{
    m_defaults->set(DefaultsKeys::localLLMEnabled, true);
    m_defaults->set(DefaultsKeys::preferLocalLLM, true);
    m_defaults->set(DefaultsKeys::defaultLocalLLMModel, model);
    m_defaults->set(DefaultsKeys::modelServerPath, server.program());
    // The port is left to start(), which picks a new one on each run while this flag is set.
    m_usesModelServer = true;
}

bool TalvoUnderTest::start(int timeoutMs)
{
    // The old process has to end first: stop() reads its last output into m_output, which would
    // count as the new run's if it came after the clearing below.
    stop();
    // Each start gets a port that is free now, so that runs from other checkouts on this machine, or any
    // other program, cannot hold the one Talvo's model server is about to take.
    if (m_usesModelServer)
        m_defaults->set(DefaultsKeys::modelServerPort, int(FakeModelServer::freePort()));
    // Talvo reads the defaults in a process of its own, so they must be on disk before it is
    // launched.
    m_defaults->sync();
    m_output.clear();
    m_printed = false;
    m_mainWindow.clear();
    m_process.setProcessEnvironment(m_environment);
    m_process.start(TestServices::buildDir() + QStringLiteral("/src/talvo"), {});
    if (!m_process.waitForStarted()) {
        qWarning() << "talvo did not start:" << m_process.errorString();
        return false;
    }
    // Qt also makes a hidden window with the same title, and the tray item's window is titled alike: look for
    // the largest visible one of this process.
    const bool shown = QTest::qWaitFor(
        [&] {
            m_mainWindow = XdoTool::findLargestWindow(QStringLiteral("^Talvo$"), pid());
            // The tray item can map before the main window does.
            if (!m_mainWindow.isEmpty() && XdoTool::windowSize(m_mainWindow).width() < minimumMainWindowWidth)
                m_mainWindow.clear();
            // An exit of the process ends the wait too, so `shown` can be true with no window
            // found; the check below therefore tests both.
            return !m_mainWindow.isEmpty() || !isRunning();
        },
        timeoutMs);
    if (!shown || m_mainWindow.isEmpty()) {
        qWarning().noquote() << "the main window did not show; Talvo's output:\n" << output();
        return false;
    }
    return true;
}

bool TalvoUnderTest::activateMainWindow()
{
    return XdoTool::activate(m_mainWindow);
}

QString TalvoUnderTest::output()
{
    // readAll() hands over each byte once, so the bytes are collected. Decoding the whole buffer
    // each time keeps a character intact when its bytes arrived in two reads, as the four of an
    // emoji may.
    m_output += m_process.readAll();
    return QString::fromUtf8(m_output);
}

bool TalvoUnderTest::logHas(const QString& fragment)
{
    return output().contains(fragment);
}

bool TalvoUnderTest::waitForLog(const QString& fragment, int timeoutMs)
{
    // The wait also ends when the process exits, so the text is looked for once more before
    // success is reported. Text written before this call counts as well; to see a line come again,
    // compare logCount().
    if (QTest::qWaitFor([&] { return logHas(fragment) || !isRunning(); }, timeoutMs) && logHas(fragment))
        return true;
    qWarning().noquote() << "no log line with" << fragment;
    return false;
}

int TalvoUnderTest::logCount(const QString& fragment)
{
    return int(output().count(fragment));
}

QList<qint64> TalvoUnderTest::children() const
{
    QList<qint64> result;
    if (!isRunning())
        return result;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid()));
    // The kernel lists children under the thread that started them, so each thread's list is read.
    // "12 15 " splits into 12, 15 and an empty piece, which converts to 0 and is dropped.
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task) + QStringLiteral("/children"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& child : file.readAll().split(' ')) {
            const qint64 id = child.trimmed().toLongLong();
            if (id > 0 && isAlive(id) && !result.contains(id))
                result.append(id);
        }
    }
    return result;
}

QList<qint64> TalvoUnderTest::childrenRunning(const QString& argument) const
{
    QList<qint64> result;
    for (const qint64 child : children()) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(child));
        // NUL bytes separate the arguments: a program started as "model serve" gives "model",
        // "serve" and an empty piece, so value(1) is "serve". Without a second word value(1) is
        // empty, not out of range.
        if (cmdline.open(QIODevice::ReadOnly) &&
            QString::fromUtf8(cmdline.readAll().split('\0').value(1)) == argument)
            result.append(child);
    }
    return result;
}

bool TalvoUnderTest::quit(int timeoutMs)
{
    if (!isRunning())
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    m_process.terminate();
    // A process that outlasts the timeout is killed so that it does not linger, but the result
    // stays false because it did not end by itself.
    if (!m_process.waitForFinished(timeoutMs)) {
        qWarning() << "talvo did not end within" << timeoutMs << "ms of SIGTERM";
        stop();
        return false;
    }
    output();
    if (m_process.exitStatus() != QProcess::NormalExit || m_process.exitCode() != 0) {
        qWarning() << "talvo ended with" << m_process.exitStatus() << m_process.exitCode();
        return false;
    }
    return true;
}

void TalvoUnderTest::stop()
{
    if (!isRunning())
        return;
    m_process.kill();
    // Waiting for the end lets the final output be collected, so the log can still be searched
    // after the kill.
    m_process.waitForFinished(5000);
    output();
}
