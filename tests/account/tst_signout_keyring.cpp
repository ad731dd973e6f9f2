#include "AccountFixture.h"
#include "LockedLoginKeyring.h"
#include "LogCapture.h"
#include "LoginKeyring.h"
#include "account/AuthUtils.h"
#include "account/AuthenticationManager.h"
#include "defaults/DefaultsKeys.h"
#include "keychain/SecretServiceKeychain.h"

#include <QtTest>

// A sign-out that meets a locked keyring, against the real Secret Service of the test session (gnome-keyring,
// its login keyring locked as on a desktop that signs in without it). The keyring is shared: another set-up
// of Talvo may store its own sign-in of the same account in it.
class SignOutKeyringTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<AccountFixture> f;
    SecretServiceKeychain keychain;
    std::unique_ptr<TokenManager> tokens;
    std::unique_ptr<RecordingOpener> opener;
    std::unique_ptr<AuthenticationManager> auth;

    static QStringList keys() { return TokenManager::storedKeys() << AuthenticationManager::userIdKey; }

    // A set-up's sign-in, as it stores it: every item named after whose it is.
    void storeSignIn(const QString& whose)
    {
        for (const QString& key : keys())
            QVERIFY(keychain.save(AuthUtils::serviceName(), key, whose + u' ' + key).has_value());
        QVERIFY(
            keychain.save(AuthUtils::serviceName(), AuthenticationManager::userIdKey, QStringLiteral("42"))
                .has_value());
    }

    QString item(const QString& key)
    {
        const Result<QString> value = keychain.load(AuthUtils::serviceName(), key);
        return value ? *value : QString();
    }

    // A start of Talvo: signed in when the settings hold a profile, its stored sign-in read ahead as the
    // start reads it (not yet used by anything).
    void start()
    {
        auth.reset();
        tokens.reset();
        tokens = std::make_unique<TokenManager>();
        auth = std::make_unique<AuthenticationManager>(*tokens, *opener);
        if (auth->isAuthenticated())
            SecretServiceKeychain::readAhead(AuthUtils::serviceName(), TokenManager::storedKeys())();
        else
            auth->startSignedOut();
    }

    // A sign-in through the account service's page, its callback as the desktop hands it over.
    void signInAgain()
    {
        const FakeAccountService::Grant g = f->service.grant();
        auth->signInWithGoogle();
        auth->handleAuthRedirect(QUrl(
            QStringLiteral("com.talvo.oauth:/oauthredirect?access_token=%1&refresh_token=%2&expires_in=3600&"
                           "refresh_token_expires_in=86400&user_id=42")
                .arg(QString::fromLatin1(QUrl::toPercentEncoding(g.accessToken)),
                     QString::fromLatin1(QUrl::toPercentEncoding(g.refreshToken)))));
    }

    void waitForTheKeychain()
    {
        bool keychainDone = false;
        tokens->keychain().run(
            [&keychainDone] { return KeychainWorker::Answer([&] { keychainDone = true; }); });
        QTRY_VERIFY_WITH_TIMEOUT(keychainDone, 30000);
    }

private Q_SLOTS:
    void initTestCase() { TALVO_REQUIRE_SERVICE(TestServices::hasSecretService(), "the Secret Service"); }

    void init()
    {
        f = std::make_unique<AccountFixture>(QStringLiteral("signout_keyring"));
        Keychain::setShared(&keychain);
        opener = std::make_unique<RecordingOpener>();
        QVERIFY(keychain.removeAll(AuthUtils::serviceName()).has_value());
        storeSignIn(QStringLiteral("ours"));
        f->defaults->setValue(QStringLiteral("currentUserProfile"), FakeAccountService::profileJson(42));
        start();
        QVERIFY(auth->isAuthenticated());
    }

    void cleanup()
    {
        auth.reset();
        tokens.reset();
        opener.reset();
        (void)keychain.removeAll(AuthUtils::serviceName());
        f.reset();
    }

    // Talvo shows the account's content on the sign-in it read ahead, and signs out while the keyring is
    // locked; before it starts again, another set-up signs the same account in. That newer sign-in stays:
    // the mark names the sign-in read ahead, not merely the account.
    void aSignInReadAheadIsTheOneASignOutLeaves()
    {
        {
            const LockedLoginKeyring locked;
            QVERIFY(locked.isLocked());
            auth->signOut();
            waitForTheKeychain();
            QVERIFY(f->defaults->get(DefaultsKeys::signOutUnfinished));
            QVERIFY(f->defaults->get(DefaultsKeys::signOutLeft)
                        .contains(QStringLiteral("refreshToken:") +
                                  TokenManager::tokenDigest(QStringLiteral("ours refreshToken"))));
            // Quit while the keyring is still locked.
            auth.reset();
            tokens.reset();
        }
        storeSignIn(QStringLiteral("theirs"));

        LogCapture log;
        start();
        QVERIFY(!auth->isAuthenticated());
        waitForTheKeychain();
        for (const QString& key : TokenManager::storedKeys())
            QCOMPARE(item(key), QStringLiteral("theirs ") + key);
        QCOMPARE(item(AuthenticationManager::userIdKey), QStringLiteral("42"));
        QVERIFY(!f->defaults->has(DefaultsKeys::signOutUnfinished));
        QVERIFY(log.contains(QStringLiteral("another sign-in than the one an earlier sign-out left")));
    }

    // The sign-in a sign-out on a locked keyring leaves is deleted as soon as the keyring is unlocked, in the
    // same run: it does not stay open in the keyring until a later start.
    void aSignOutOnALockedKeyringEndsOnceItIsUnlocked()
    {
        const LockedLoginKeyring locked;
        QVERIFY(locked.isLocked());
        LogCapture log;
        auth->signOut();
        waitForTheKeychain();
        QVERIFY(log.contains(QStringLiteral(
            "🔒 The keyring is locked: the sign-in stays in it until the keyring is unlocked")));
        QVERIFY(f->defaults->get(DefaultsKeys::signOutUnfinished));

        QVERIFY(LoginKeyring::unlock());
        QTRY_VERIFY_WITH_TIMEOUT(!f->defaults->has(DefaultsKeys::signOutUnfinished), 30000);
        for (const QString& key : keys())
            QCOMPARE(keychain.load(AuthUtils::serviceName(), key).error().code, int(KeychainError::notFound));
        QVERIFY(log.contains(
            QStringLiteral("🗑️ Deleted the sign-in left in the keychain by an earlier sign-out")));
    }

    // Another set-up of Talvo sharing the keyring signs out after this one read its sign-in ahead at the
    // start, before anything here used it: this one does not go on with the sign-in the person deleted.
    void aSignInReadAheadAndDeletedSinceIsNotUsed()
    {
        QVERIFY(keychain.readAheadValue(AuthUtils::serviceName(), TokenManager::refreshTokenKey).has_value());
        QProcess anotherSetUp;
        anotherSetUp.start(QStringLiteral("secret-tool"),
                           {QStringLiteral("clear"), QStringLiteral("service"), AuthUtils::serviceName()});
        QVERIFY(anotherSetUp.waitForFinished(10000));
        QTRY_VERIFY(
            !keychain.readAheadValue(AuthUtils::serviceName(), TokenManager::refreshTokenKey).has_value());

        const AuthResult<QString> token = AccountFixture::validToken(*tokens);
        QVERIFY2(!token, "a token of a deleted sign-in");
        QCOMPARE(token.error().kind(), AuthError::Kind::noRefreshToken);
        QCOMPARE(f->service.refreshCount(), 0);
    }

    // The person signs out while the keyring is locked and signs in again at once, unlocking the keyring at
    // the sign-in's own question: the unlock is no signal to delete what the sign-out left, which the new
    // sign-in replaces. The account shows, and the next start is signed in without asking.
    void aSignInThatUnlocksTheKeyringStaysWhole()
    {
        const LockedLoginKeyring locked;
        QVERIFY(locked.isLocked());
        auth->signOut();
        waitForTheKeychain();
        QVERIFY(f->defaults->get(DefaultsKeys::signOutUnfinished));

        LogCapture log;
        signInAgain();
        QTRY_VERIFY_WITH_TIMEOUT(LoginKeyring::isAsking(), 20000);
        LoginKeyring::answer(true);
        QTRY_COMPARE_WITH_TIMEOUT(f->completed, 1, 30000);
        waitForTheKeychain();
        QVERIFY(auth->isAuthenticated());
        QVERIFY(auth->currentUser().has_value());
        QCOMPARE(f->service.profileCount(), 1);
        QCOMPARE(item(AuthenticationManager::userIdKey), QStringLiteral("42"));
        QCOMPARE(item(TokenManager::refreshTokenKey), f->service.grant().refreshToken);
        QCOMPARE(item(TokenManager::accessTokenKey), f->service.grant().accessToken);
        QVERIFY(!log.contains(QStringLiteral("Deleted the sign-in left")));
        QVERIFY(!f->defaults->has(DefaultsKeys::signOutUnfinished));

        start();
        QVERIFY(auth->isAuthenticated());
        QCOMPARE(auth->currentUser()->id, qint64(42));
    }
};

QTEST_MAIN(SignOutKeyringTest)
#include "tst_signout_keyring.moc"
