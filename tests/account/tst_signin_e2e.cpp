#include "FakeAccountService.h"
#include "LockedLoginKeyring.h"
#include "LoginKeyring.h"
#include "TestServices.h"
#include "TrayHost.h"
#include "XdoTool.h"
#include "account/TokenManager.h"
#include "account/UserProfile.h"
#include "defaults/UserDefaults.h"
#include "keychain/SecretServiceKeychain.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QtTest>

#include <optional>

// Sign-in as a user does it, under the test X server and D-Bus: Talvo opens the "browser" (a test program
// named by BROWSER), which follows the sign-in page to the callback and hands it to xdg-open; the desktop
// starts a second Talvo for the registered scheme, which forwards the callback to the running one. The
// credentials land in the real Secret Service.
class SignInEndToEndTest : public QObject
{
    Q_OBJECT

private:
    const QString service = QStringLiteral("com.talvo.app");
    SecretServiceKeychain keychain;
    FakeAccountService account;
    TrayHost tray;
    QProcessEnvironment env;
    QProcess talvo;
    QByteArray output;

    QString talvoBinary() const { return TestServices::buildDir() + QStringLiteral("/src/talvo"); }

    QString item(const QString& key)
    {
        const Result<QString> value = keychain.load(service, key);
        return value ? *value : QString();
    }

    QString settingsPath() const
    {
        return env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/talvo/com.talvo.app.conf");
    }

    void stopTalvo()
    {
        if (talvo.state() == QProcess::NotRunning)
            return;
        talvo.terminate();
        QVERIFY(talvo.waitForFinished(20000));
        QCOMPARE(talvo.exitCode(), 0);
    }

    bool outputHas(const QString& line)
    {
        output += talvo.readAll();
        return QString::fromUtf8(output).contains(line);
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server");
        TALVO_REQUIRE_SERVICE(TestServices::hasSecretService(), "the Secret Service");
        QVERIFY(account.start());
        (void)keychain.removeAll(service);

        const QString home = TestServices::scratchDir(QStringLiteral("signin-e2e"));
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/run")));
        QFile::setPermissions(home + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        for (const char* desktop :
             {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            env.remove(QString::fromLatin1(desktop));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("TALVO_ACCOUNT_SERVICE_URL"), account.baseUrl().toString());
        env.insert(QStringLiteral("TALVO_API_KEY"), account.apiKey());
        const QString browser =
            TestServices::buildDir() + QStringLiteral("/tests/fakes/account-service/test-browser");
        env.insert(QStringLiteral("BROWSER"), browser);
        // Leak reports of the desktop libraries at exit are not what this test looks at.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));

        // Make the built Talvo the handler of its schemes for this user, as scripts/run does.
        QProcess registration;
        registration.setProcessEnvironment(env);
        registration.setProcessChannelMode(QProcess::ForwardedChannels);
        registration.start(TestServices::sourceDir() + QStringLiteral("/scripts/register-desktop"),
                           {talvoBinary()});
        QVERIFY(registration.waitForFinished(30000));
        QCOMPARE(registration.exitCode(), 0);

        // xdg-open prefers the web links' default handler to BROWSER, and a browser installed on the machine
        // registers itself as one: make the test's browser this user's default, as a person's choice would
        // be.
        const QString apps = home + QStringLiteral("/data/applications");
        QFile entry(apps + QStringLiteral("/talvo-test-browser.desktop"));
        QVERIFY(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
        entry.write("[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + browser.toUtf8() +
                    " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
        entry.close();
        QProcess mime;
        mime.setProcessEnvironment(env);
        mime.setProcessChannelMode(QProcess::ForwardedChannels);
        mime.start(QStringLiteral("xdg-mime"),
                   {QStringLiteral("default"), QStringLiteral("talvo-test-browser.desktop"),
                    QStringLiteral("x-scheme-handler/http"), QStringLiteral("x-scheme-handler/https")});
        QVERIFY(mime.waitForFinished(30000));
        QCOMPARE(mime.exitCode(), 0);
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            qInfo().noquote() << "Talvo's output:\n" << QString::fromUtf8(output + talvo.readAll());
    }

    void cleanupTestCase()
    {
        if (talvo.state() != QProcess::NotRunning) {
            talvo.terminate();
            talvo.waitForFinished(10000);
        }
        (void)keychain.removeAll(service);
    }

    void signsInThroughTheBrowserAndTheSecondInstance()
    {
        {
            QSettings defaults(env.value(QStringLiteral("XDG_CONFIG_HOME")) +
                                   QStringLiteral("/talvo/com.talvo.app.conf"),
                               QSettings::IniFormat);
            defaults.setValue(QStringLiteral("isFirstTimeUser"), false);
        }
        talvo.setProcessEnvironment(env);
        talvo.setProcessChannelMode(QProcess::MergedChannels);
        talvo.start(talvoBinary(), {});
        QVERIFY(talvo.waitForStarted());

        QString window;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(window = XdoTool::findLargestWindow(QStringLiteral("^Talvo$"), talvo.processId())).isEmpty(),
            15000);
        // The window waits on its loading screen for the speech model and the recorder, then asks to sign in.
        QTRY_VERIFY_WITH_TIMEOUT(outputHas(QStringLiteral("📱 APP: Showing the loading screen")), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(outputHas(QStringLiteral("📱 APP: Showing the sign-in page")), 20000);
        // The sign-in page's button has the focus: the user presses Space on it.
        QVERIFY(XdoTool::activate(window));
        XdoTool::key(QStringLiteral("space"));

        QTRY_VERIFY_WITH_TIMEOUT(outputHas(QStringLiteral("Updated current user and authentication state")),
                                 30000);
        QVERIFY(outputHas(QStringLiteral("Received 1 address(es) from another Talvo instance")));
        QVERIFY(outputHas(QStringLiteral("🔐 AUTH: Authentication state set to true")));
        QTRY_VERIFY_WITH_TIMEOUT(outputHas(QStringLiteral("📱 APP: Showing the content")), 5000);
        QCOMPARE(account.signInPageCount(), 1);
        QCOMPARE(account.profileCount(), 1);
        QVERIFY2(account.violations().isEmpty(), qPrintable(account.violations().join(u'\n')));

        const FakeAccountService::Grant grant = account.grant();
        QCOMPARE(item(QStringLiteral("accessToken")), grant.accessToken);
        QCOMPARE(item(QStringLiteral("refreshToken")), grant.refreshToken);
        QCOMPARE(item(QStringLiteral("userId")), QStringLiteral("42"));
        QVERIFY(TokenManager::parseExpiry(item(QStringLiteral("tokenExpiration"))).has_value());
        QVERIFY(TokenManager::parseExpiry(item(QStringLiteral("refreshTokenExpiration"))).has_value());

        UserDefaults stored(env.value(QStringLiteral("XDG_CONFIG_HOME")) +
                            QStringLiteral("/talvo/com.talvo.app.conf"));
        const Result<UserProfile> profile =
            UserProfile::fromJson(stored.dataValue(QStringLiteral("currentUserProfile")));
        QVERIFY(profile.has_value());
        QCOMPARE(profile->id, 42);
    }

    void forgedCallbackChangesNothing()
    {
        QVERIFY(talvo.state() == QProcess::Running);
        const QString accessBefore = item(QStringLiteral("accessToken"));
        // Anyone can start "talvo <url>"; no sign-in is pending now.
        QProcess forger;
        forger.setProcessEnvironment(env);
        forger.start(
            talvoBinary(),
            {QStringLiteral("com.talvo.oauth:/oauthredirect?access_token=FORGED-A&refresh_token=FORGED-R&"
                            "expires_in=60&refresh_token_expires_in=60&user_id=666")});
        QVERIFY(forger.waitForFinished(20000));
        QCOMPARE(forger.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(outputHas(QStringLiteral("Ignoring a sign-in callback")), 10000);
        QCOMPARE(item(QStringLiteral("accessToken")), accessBefore);
        QCOMPARE(item(QStringLiteral("userId")), QStringLiteral("42"));
        QCOMPARE(account.profileCount(), 1);

        // Neither the tokens, the forged ones nor the key ever reached Talvo's output.
        const FakeAccountService::Grant grant = account.grant();
        for (const QString& secret :
             {grant.accessToken, grant.refreshToken, account.apiKey(), QStringLiteral("FORGED")})
            QVERIFY2(!outputHas(secret), qPrintable(secret));
    }

    // A start that cannot tell whether the person is signed in (its settings cannot be read, are damaged, or
    // are another set-up's) shows them signed out and leaves the sign-in in the keyring as it is: the next
    // start on the person's own settings is signed in with it.
    void aSignInSurvivesAStartThatCannotReadItsSettings_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("settings unreadable (mode 000)") << QStringLiteral("unreadable");
        QTest::newRow("settings damaged (a byte of the header)") << QStringLiteral("damaged");
        QTest::newRow("another settings folder") << QStringLiteral("elsewhere");
    }

    void aSignInSurvivesAStartThatCannotReadItsSettings()
    {
        QFETCH(QString, road);
        stopTalvo();
        const QStringList keys = TokenManager::storedKeys() << QStringLiteral("userId");
        QMap<QString, QString> signedIn;
        for (const QString& key : keys) {
            signedIn.insert(key, item(key));
            QVERIFY2(!signedIn[key].isEmpty(), qPrintable(key));
        }
        const QString settings = settingsPath();
        QFile file(settings);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray good = file.readAll();
        file.close();
        QVERIFY(good.contains("currentUserProfile"));

        QProcessEnvironment roadEnv = env;
        QString program = talvoBinary();
        QStringList arguments;
        if (road == QStringLiteral("unreadable")) {
            QVERIFY(QFile::setPermissions(settings, QFile::Permissions()));
            // Talvo runs as root here: without the right to pass over a file's mode, as anyone else would.
            program = QStringLiteral("setpriv");
            arguments = {QStringLiteral("--inh-caps=-dac_override,-dac_read_search"),
                         QStringLiteral("--bounding-set=-dac_override,-dac_read_search"), talvoBinary()};
        } else if (road == QStringLiteral("damaged")) {
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // A damaged byte in the header puts every key under another section.
            file.write(QByteArray(good).replace("[General]", "[Gen\xe9ral]"));
            file.close();
        } else {
            roadEnv.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           TestServices::scratchDir(QStringLiteral("signin-e2e-elsewhere")));
        }
        output.clear();
        talvo.setProcessEnvironment(roadEnv);
        talvo.start(program, arguments);
        QVERIFY(talvo.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(outputHas(QStringLiteral("📱 APP: Showing the first-run guide")) ||
                                     outputHas(QStringLiteral("📱 APP: Showing the sign-in page")),
                                 30000);
        stopTalvo();
        talvo.setProcessEnvironment(env);
        QVERIFY(!outputHas(QStringLiteral("Deleted the")));
        for (const QString& key : keys)
            QCOMPARE(item(key), signedIn[key]);
        if (road == QStringLiteral("unreadable")) {
            QVERIFY(QFile::setPermissions(settings, QFile::ReadOwner | QFile::WriteOwner));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), good);
            file.close();
        } else if (road == QStringLiteral("damaged")) {
            // The person puts the settings back as they were.
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(good);
            file.close();
        }

        output.clear();
        talvo.start(talvoBinary(), {});
        QVERIFY(talvo.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(outputHas(QStringLiteral("📱 APP: Showing the content")), 30000);
        stopTalvo();
        for (const QString& key : keys)
            QCOMPARE(item(key), signedIn[key]);
    }

    // A signed-in Talvo started on a desktop whose keyring is locked reads its sign-in as the window shows,
    // and the keyring asks to be unlocked: a quit while the question is open ends Talvo, and the question
    // with it.
    void quitEndsTalvoWhileTheKeyringAsks()
    {
        stopTalvo();
        const LockedLoginKeyring keyring;
        QVERIFY(keyring.isLocked());
        output.clear();
        talvo.start(talvoBinary(), {});
        QVERIFY(talvo.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(LoginKeyring::isAsking(), 30000);

        talvo.terminate();
        QVERIFY2(talvo.waitForFinished(20000), "Talvo went on waiting for the keyring's answer");
        QCOMPARE(talvo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(talvo.exitCode(), 0);
    }

    // The keyring is locked as a signed-out Talvo signs in: storing the sign-in asks to unlock it, and a quit
    // while the question is open ends Talvo, and the question with it.
    void quitEndsTalvoWhileTheKeyringAsksAtSignIn()
    {
        {
            QSettings defaults(env.value(QStringLiteral("XDG_CONFIG_HOME")) +
                                   QStringLiteral("/talvo/com.talvo.app.conf"),
                               QSettings::IniFormat);
            defaults.remove(QStringLiteral("currentUserProfile"));
        }
        (void)keychain.removeAll(service);
        output.clear();
        talvo.start(talvoBinary(), {});
        QVERIFY(talvo.waitForStarted());
        QString window;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(window = XdoTool::findLargestWindow(QStringLiteral("^Talvo$"), talvo.processId())).isEmpty(),
            15000);
        QTRY_VERIFY_WITH_TIMEOUT(outputHas(QStringLiteral("📱 APP: Showing the sign-in page")), 30000);

        const LockedLoginKeyring keyring;
        QVERIFY(keyring.isLocked());
        QVERIFY(XdoTool::activate(window));
        XdoTool::key(QStringLiteral("space"));
        QTRY_VERIFY_WITH_TIMEOUT(
            outputHas(QStringLiteral("Received 1 address(es) from another Talvo instance")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(LoginKeyring::isAsking(), 30000);

        talvo.terminate();
        QVERIFY2(talvo.waitForFinished(20000), "Talvo went on waiting for the keyring's answer");
        QCOMPARE(talvo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(talvo.exitCode(), 0);
    }

    // A sign-out cut short (a quit, or a locked keyring) left the sign-in's items in the keyring, and its
    // mark in the settings in place of the profile, naming the sign-in it left. A start while the keyring is
    // locked asks nothing and leaves them; the next start with the keyring open deletes them, but only while
    // they are that sign-in: the keyring is shared, and another set-up may have stored its own since. A mark
    // of an earlier version, naming nothing, deletes nothing.
    void aStartFinishesASignOutLeftUnfinished_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("the sign-in it left")
            << QStringLiteral("refreshToken:") + TokenManager::tokenDigest(QStringLiteral("left")) +
                   QStringLiteral(" userId:left")
            << true;
        QTest::newRow("another sign-in stored since")
            << QStringLiteral("refreshToken:") + TokenManager::tokenDigest(QStringLiteral("earlier")) +
                   QStringLiteral(" userId:left")
            << false;
        QTest::newRow("a mark naming nothing") << QString() << false;
    }
    void aStartFinishesASignOutLeftUnfinished()
    {
        QFETCH(QString, left);
        QFETCH(bool, deleted);
        {
            QSettings defaults(settingsPath(), QSettings::IniFormat);
            defaults.remove(QStringLiteral("currentUserProfile"));
            defaults.setValue(QStringLiteral("signOutUnfinished"), true);
            if (left.isEmpty())
                defaults.remove(QStringLiteral("signOutLeft"));
            else
                defaults.setValue(QStringLiteral("signOutLeft"), left);
        }
        const QStringList keys = TokenManager::storedKeys() << QStringLiteral("userId");
        for (const QString& key : keys)
            QVERIFY(keychain.save(service, key, QStringLiteral("left")).has_value());
        if (!left.isEmpty()) {
            const LockedLoginKeyring keyring;
            QVERIFY(keyring.isLocked());
            output.clear();
            talvo.start(talvoBinary(), {});
            QVERIFY(talvo.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(outputHas(QStringLiteral("📱 APP: Showing the sign-in page")), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(
                outputHas(QStringLiteral("🔒 The keyring is locked: the sign-in left by an earlier sign-out")),
                30000);
            QVERIFY(!LoginKeyring::isAsking());
            talvo.terminate();
            QVERIFY(talvo.waitForFinished(20000));
            QCOMPARE(talvo.exitCode(), 0);
            QVERIFY(LoginKeyring::unlock());
        }
        for (const QString& key : keys)
            QCOMPARE(item(key), QStringLiteral("left"));
        output.clear();
        talvo.start(talvoBinary(), {});
        QVERIFY(talvo.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            outputHas(deleted ? QStringLiteral(
                                    "🗑️ Deleted the sign-in left in the keychain by an earlier sign-out")
                      : left.isEmpty()
                          ? QStringLiteral("An earlier sign-out did not note which sign-in it left")
                          : QStringLiteral("another sign-in than the one an earlier sign-out left")),
            30000);
        for (const QString& key : keys)
            QCOMPARE(item(key), deleted ? QString() : QStringLiteral("left"));
        talvo.terminate();
        QVERIFY(talvo.waitForFinished(20000));
        QCOMPARE(talvo.exitCode(), 0);
        const QSettings after(settingsPath(), QSettings::IniFormat);
        QVERIFY(!after.contains(QStringLiteral("signOutUnfinished")));
        QVERIFY(!after.contains(QStringLiteral("signOutLeft")));
        (void)keychain.removeAll(service);
    }

    // The person signs out through the tray's menu while Talvo is still starting: as soon as its tray item
    // shows, a moment later, or while the keyring's unlock question, asked by the start's reading of the
    // sign-in, is on the screen. Once the keyring is open, nothing of the sign-in is left in it; a question
    // refused leaves it for the next start with the keyring open.
    void aSignOutEarlyInAStartLeavesNothingOfTheSignIn_data()
    {
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<QString>("keyring");
        for (const int ms : {0, 300, 1000})
            QTest::addRow("%d ms after the tray item shows", ms) << ms << QStringLiteral("open");
        QTest::newRow("while the keyring asks to be unlocked, then unlocked")
            << 0 << QStringLiteral("unlocked");
        QTest::newRow("while the keyring asks to be unlocked, then refused")
            << 0 << QStringLiteral("refused");
    }
    void aSignOutEarlyInAStartLeavesNothingOfTheSignIn()
    {
        QFETCH(int, afterMs);
        QFETCH(QString, keyring);
        stopTalvo();
        QVERIFY(tray.start());
        const auto stopTray = qScopeGuard([this] { tray.stop(); });
        tray.forget();
        {
            QSettings defaults(settingsPath(), QSettings::IniFormat);
            defaults.setValue(QStringLiteral("isFirstTimeUser"), false);
            defaults.setValue(QStringLiteral("currentUserProfile"), FakeAccountService::profileJson(42));
            defaults.remove(QStringLiteral("signOutUnfinished"));
            defaults.remove(QStringLiteral("signOutLeft"));
        }
        const QStringList keys = TokenManager::storedKeys() << QStringLiteral("userId");
        const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        const QMap<QString, QString> signedIn{
            {TokenManager::accessTokenKey, account.currentAccessToken()},
            {TokenManager::refreshTokenKey, account.currentRefreshToken()},
            {TokenManager::expirationKey, TokenManager::expiryText(now + 3600)},
            {TokenManager::refreshTokenExpirationKey, TokenManager::expiryText(now + 86400)},
            {QStringLiteral("userId"), QStringLiteral("42")}};
        for (auto it = signedIn.cbegin(); it != signedIn.cend(); ++it)
            QVERIFY(keychain.save(service, it.key(), it.value()).has_value());
        std::optional<LockedLoginKeyring> locked;
        if (keyring != QStringLiteral("open")) {
            locked.emplace();
            QVERIFY(locked->isLocked());
        }

        output.clear();
        talvo.setProcessEnvironment(env);
        talvo.setProcessChannelMode(QProcess::MergedChannels);
        talvo.start(talvoBinary(), {});
        QVERIFY(talvo.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!tray.lastOwner().isEmpty(), 30000);
        if (locked)
            QTRY_VERIFY_WITH_TIMEOUT(LoginKeyring::isAsking(), 30000);
        QTest::qWait(afterMs);
        QVERIFY(tray.choose(QStringLiteral("Sign Out")));
        if (locked)
            LoginKeyring::answer(keyring == QStringLiteral("unlocked"));
        const bool refused = keyring == QStringLiteral("refused");
        QTRY_VERIFY_WITH_TIMEOUT(
            outputHas(QStringLiteral("✅ Signed out: the sign-in is deleted from the keychain")) ||
                outputHas(QStringLiteral("🔒 The keyring is locked: the sign-in stays in it until the keyring "
                                         "is unlocked")),
            30000);
        QCOMPARE(outputHas(QStringLiteral("✅ Signed out")), !refused);
        QTRY_VERIFY_WITH_TIMEOUT(outputHas(QStringLiteral("📱 APP: Showing the sign-in page")), 30000);
        stopTalvo();
        // The keyring is open again for the next start.
        locked.reset();
        for (const QString& key : keys)
            QCOMPARE(item(key), refused ? signedIn.value(key) : QString());

        output.clear();
        talvo.start(talvoBinary(), {});
        QVERIFY(talvo.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(outputHas(QStringLiteral("📱 APP: Showing the sign-in page")), 30000);
        if (refused)
            QTRY_VERIFY_WITH_TIMEOUT(
                outputHas(QStringLiteral(
                    "🗑️ Deleted the sign-in left in the keychain by an earlier sign-out")),
                30000);
        stopTalvo();
        for (const QString& key : keys)
            QCOMPARE(item(key), QString());
        const QSettings after(settingsPath(), QSettings::IniFormat);
        QVERIFY(!after.contains(QStringLiteral("currentUserProfile")));
        QVERIFY(!after.contains(QStringLiteral("signOutUnfinished")));
    }

    // The keyring is locked as a signed-in Talvo starts; the person refuses its question to unlock it and
    // signs out through the tray's menu: the sign-in stays in the keyring until it is unlocked. They sign in
    // again at once, and storing the new sign-in asks to unlock the keyring; they answer. That unlock is no
    // signal to delete the new sign-in: Talvo is signed in with the account, the keyring holds the new
    // sign-in whole, and the next start does not ask to sign in.
    void aSignInWhileASignOutWaitsForTheKeyringIsKept()
    {
        stopTalvo();
        QVERIFY(tray.start());
        const auto stopTray = qScopeGuard([this] { tray.stop(); });
        tray.forget();
        {
            QSettings defaults(settingsPath(), QSettings::IniFormat);
            defaults.setValue(QStringLiteral("isFirstTimeUser"), false);
            defaults.setValue(QStringLiteral("currentUserProfile"), FakeAccountService::profileJson(42));
            defaults.remove(QStringLiteral("signOutUnfinished"));
            defaults.remove(QStringLiteral("signOutLeft"));
        }
        const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        const QMap<QString, QString> signedIn{
            {TokenManager::accessTokenKey, account.currentAccessToken()},
            {TokenManager::refreshTokenKey, account.currentRefreshToken()},
            {TokenManager::expirationKey, TokenManager::expiryText(now + 3600)},
            {TokenManager::refreshTokenExpirationKey, TokenManager::expiryText(now + 86400)},
            {QStringLiteral("userId"), QStringLiteral("42")}};
        for (auto it = signedIn.cbegin(); it != signedIn.cend(); ++it)
            QVERIFY(keychain.save(service, it.key(), it.value()).has_value());

        // The keyring is locked as Talvo starts, and the person refuses its question to unlock it.
        std::optional<LockedLoginKeyring> locked(std::in_place);
        QVERIFY(locked->isLocked());
        output.clear();
        talvo.setProcessEnvironment(env);
        talvo.setProcessChannelMode(QProcess::MergedChannels);
        talvo.start(talvoBinary(), {});
        QVERIFY(talvo.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!tray.lastOwner().isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(LoginKeyring::isAsking(), 30000);
        QVERIFY(tray.choose(QStringLiteral("Sign Out")));
        LoginKeyring::answer(false);
        QTRY_VERIFY_WITH_TIMEOUT(
            outputHas(QStringLiteral("🔒 The keyring is locked: the sign-in stays in it until the keyring is "
                                     "unlocked")),
            30000);
        QTRY_VERIFY_WITH_TIMEOUT(outputHas(QStringLiteral("📱 APP: Showing the sign-in page")), 30000);

        // Signs in again: the sign-in page's button has the focus, and Space presses it.
        const int profilesBefore = account.profileCount();
        QString window;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(window = XdoTool::findLargestWindow(QStringLiteral("^Talvo$"), talvo.processId())).isEmpty(),
            15000);
        QVERIFY(XdoTool::activate(window));
        XdoTool::key(QStringLiteral("space"));
        QTRY_VERIFY_WITH_TIMEOUT(LoginKeyring::isAsking(), 30000);
        LoginKeyring::answer(true);

        QTRY_VERIFY_WITH_TIMEOUT(outputHas(QStringLiteral("Updated current user and authentication state")),
                                 30000);
        QTRY_VERIFY_WITH_TIMEOUT(outputHas(QStringLiteral("📱 APP: Showing the content")), 5000);
        QCOMPARE(account.profileCount(), profilesBefore + 1);
        const FakeAccountService::Grant grant = account.grant();
        QTRY_COMPARE_WITH_TIMEOUT(item(TokenManager::refreshTokenKey), grant.refreshToken, 10000);
        stopTalvo();
        QVERIFY(!outputHas(QStringLiteral("User ID not found")));
        QCOMPARE(item(QStringLiteral("userId")), QStringLiteral("42"));
        QCOMPARE(item(TokenManager::accessTokenKey), grant.accessToken);
        UserDefaults stored(settingsPath());
        const Result<UserProfile> profile =
            UserProfile::fromJson(stored.dataValue(QStringLiteral("currentUserProfile")));
        QVERIFY(profile.has_value());
        QCOMPARE(profile->id, 42);
        {
            const QSettings after(settingsPath(), QSettings::IniFormat);
            QVERIFY(!after.contains(QStringLiteral("signOutUnfinished")));
        }

        // Started again, with the keyring open: signed in, not asked to sign in.
        locked.reset();
        output.clear();
        talvo.start(talvoBinary(), {});
        QVERIFY(talvo.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(outputHas(QStringLiteral("📱 APP: Showing the content")), 30000);
        QVERIFY(!outputHas(QStringLiteral("📱 APP: Showing the sign-in page")));
        stopTalvo();
        QCOMPARE(item(QStringLiteral("userId")), QStringLiteral("42"));
        QCOMPARE(item(TokenManager::refreshTokenKey), grant.refreshToken);
        (void)keychain.removeAll(service);
    }
};

QTEST_GUILESS_MAIN(SignInEndToEndTest)
#include "tst_signin_e2e.moc"
