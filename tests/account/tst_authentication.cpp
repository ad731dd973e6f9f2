/*
 * Drives sign-in, profile loading, restart and sign-out through AuthenticationManager and
 * TokenManager, against a fake HTTP service, replaceable keychains and a settings file. A sign-in
 * goes from signInWithGoogle() to handleAuthRedirect(), then to keychain writes on a worker, and
 * last to the profile request, so the tests wait on counters in the fixture instead of checking at
 * once. Tests about a later start put another shared keychain in place, sign out or plant a mark,
 * then call startAgain() and startSignedOut(). The shared keychain and the shared settings are
 * global, so each test has to leave them pointing at objects that are still alive.
 */
#include "AccountFixture.h"
#include "LogCapture.h"
#include "account/AuthUtils.h"
#include "account/AuthenticationManager.h"
#include "account/UserProfile.h"
#include "defaults/DefaultsKeys.h"
#include "keychain/KeychainWorker.h"

#include <QNetworkRequest>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <future>

// A keyring another set-up of Talvo shares: as a sign-in here writes its last item, the other set-up
// finishes a sign-out of the same account that waited for the keyring, and deletes the user id it left,
// which is this sign-in's own by then.
class SharedKeychain : public MemoryKeychain
{
public:
    // The delete follows the real write, so the sign-in is told that its expiration was stored
    // while its user id is already gone.
    Result<void> save(const QString& service, const QString& account, const QString& value) override
    {
        const Result<void> saved = MemoryKeychain::save(service, account, value);
        // exchange(true) returns the old value, so only the first write of the expiration deletes.
        // A user id stored again afterwards stays. The flag is atomic because keychain calls come
        // from a worker thread.
        if (account == TokenManager::expirationKey && !m_deleted.exchange(true))
            (void)MemoryKeychain::remove(service, QStringLiteral("userId"));
        // The result is that of the write alone; how the delete went must not look like a failed
        // save.
        return saved;
    }

private:
    std::atomic<bool> m_deleted{false};
};

// Sign-in, profile and sign-out against the account service on loopback, with time on the manual scheduler.
class AuthenticationTest : public QObject
{
    Q_OBJECT

private:
    // Declared in order of dependency. Members are destroyed from last to first, so auth goes
    // before the opener and the tokens it was given, and the fixture with its fakes goes last.
    std::unique_ptr<AccountFixture> f;
    std::unique_ptr<TokenManager> tokens;
    std::unique_ptr<RecordingOpener> opener;
    std::unique_ptr<AuthenticationManager> auth;

    // The query is pasted in as it stands, so callers have to percent-encode their values. An
    // empty query still leaves the question mark.
    static QUrl callback(const QString& query)
    {
        return QUrl(QStringLiteral("com.talvo.oauth:/oauthredirect?") + query);
    }

    // The tokens come from the service's current grant, so a test can compare what was stored with
    // f->service.grant(). The user id 42 matches the profile path the tests look for, and the
    // lifetime of 3600.5 shows that fractions are accepted.
    QString goodQuery() const
    {
        const FakeAccountService::Grant g = f->service.grant();
        // Both tokens go into one arg() call, which fills %1 and %2 in a single pass. With two
        // chained calls, an encoded '+' in the access token, "%2B", would be taken for the place
        // of the second argument.
        return QStringLiteral("access_token=%1&refresh_token=%2&expires_in=3600.5&refresh_token_expires_in="
                              "86400&user_id=42")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(g.accessToken)),
                 QString::fromLatin1(QUrl::toPercentEncoding(g.refreshToken)));
    }

    // Building the manager is what a program start does: a profile already in the shared settings
    // decides whether it begins signed in. The opener and the shared settings therefore have to
    // exist before this is called.
    void makeManager()
    {
        tokens = std::make_unique<TokenManager>();
        auth = std::make_unique<AuthenticationManager>(*tokens, *opener);
    }

    // Gives queued work and loopback requests the chance to happen, to show that nothing does.
    static void settle() { QTest::qWait(100); }

    // The settings file as QSettings writes these values.
    static QByteArray settingsFile(const QVariantMap& values)
    {
        // The folder is deleted when the function returns, so the bytes are read out before that.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.conf"));
        {
            // The inner block ends the life of the QSettings object, whose destructor writes
            // pending values to disk. Without the block the file could be read before it holds
            // them.
            QSettings settings(path, QSettings::IniFormat);
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                settings.setValue(it.key(), it.value());
        }
        QFile file(path);
        // A file that cannot be opened gives empty bytes, which startAgain() takes to mean that
        // there is no settings file.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Starts again, on the settings file as the last run left it, or on one as the start finds it: these
    // bytes, or "folder" for a folder in its place.
    void startAgain(const std::optional<QByteArray>& settings = std::nullopt)
    {
        // The path is copied first because the object that knows it is destroyed a few lines
        // further down.
        const QString path = f->defaults->filePath();
        // Users go before what they use: the manager, then the tokens, then the shared pointer,
        // and only then the settings object it pointed to.
        auth.reset();
        tokens.reset();
        UserDefaults::setShared(nullptr);
        f->defaults.reset();
        // No value keeps the file of the last run. Empty bytes remove the file and write none, as
        // on a first start. Other bytes replace it.
        if (settings) {
            // The old file has to go first in every case, as a folder cannot be made at a path a
            // file still holds.
            QFile::remove(path);
            if (*settings == "folder") {
                QVERIFY(QDir().mkpath(path));
            } else if (!settings->isEmpty()) {
                // The file is closed at the end of this block, so the bytes are on disk before the
                // new UserDefaults opens the same path.
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(*settings);
            }
        }
        // The new settings are shared before makeManager() runs, since the manager looks for a
        // stored profile while it is being built.
        f->defaults = std::make_unique<UserDefaults>(path);
        UserDefaults::setShared(f->defaults.get());
        makeManager();
    }

    // Whatever was handed to the keychain is done once a call handed over now is answered.
    void waitForTheKeychain()
    {
        // Set by the answer and not by the job, so a true value means that the main thread has
        // handled answers queued earlier as well.
        bool keychainDone = false;
        tokens->keychain().run(
            [&keychainDone] { return KeychainWorker::Answer([&] { keychainDone = true; }); });
        // QTRY turns the event loop, which the answer needs in order to arrive. The limit is
        // longer than the 5 seconds of a plain QTRY_VERIFY, to allow for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(keychainDone, 30000);
    }

    // Runs one whole sign-in. It waits for the completed counter to be 1, so it fits one use per
    // test. The counter also rises when the profile cannot be loaded, so callers still have to
    // check isAuthenticated() themselves.
    void signIn()
    {
        auth->signInWithGoogle();
        auth->handleAuthRedirect(callback(goodQuery()));
        QTRY_COMPARE(f->completed, 1);
    }

private Q_SLOTS:
    void profileThatCannotBeReadSaysWhy_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");
        // Holds each required text, so a row built on it fails only for the part that row gets
        // wrong.
        const QByteArray base =
            R"("email":"a@b.c","username":"u","provider":"p","provider_id":"1","created_at":"t")";
        QTest::newRow("not JSON") << QByteArray("{") << int(UserProfileError::invalidJson)
                                  << QStringLiteral("The profile is not valid JSON: unterminated object");
        QTest::newRow("a list") << QByteArray("[]") << int(UserProfileError::notAnObject)
                                << QStringLiteral("The profile is not a JSON object.");
        QTest::newRow("id as text") << "{\"id\":\"7\"," + base + "}" << int(UserProfileError::invalidId)
                                    << QStringLiteral("The profile's \"id\" is missing or not an integer.");
        // Each text is missing here, yet the message names the email: the id is accepted first,
        // and the email is the first text reported.
        QTest::newRow("no email") << QByteArray(R"({"id":7})") << int(UserProfileError::missingText)
                                  << QStringLiteral("The profile's \"email\" is missing or not text.");
        // Preferences may be left out, but when present they must be text, so a wrong type has its
        // own error code.
        QTest::newRow("preferences as a number")
            << "{\"id\":7," + base + ",\"preferences\":3}" << int(UserProfileError::invalidOptionalText)
            << QStringLiteral("The profile's \"preferences\" is not text.");
    }

    void profileThatCannotBeReadSaysWhy()
    {
        // The domain and code let the program tell the causes apart. The message is compared word
        // for word, so a change of wording has to be made in the rows above too.
        QFETCH(QByteArray, json);
        QFETCH(int, error);
        QFETCH(QString, message);
        const Result<UserProfile> profile = UserProfile::fromJson(json);
        QVERIFY(!profile);
        QCOMPARE(profile.error().domain, QStringLiteral("UserProfile"));
        QCOMPARE(profile.error().code, error);
        QCOMPARE(profile.error().message, message);
    }

    // Qt Test calls this before each test function and before each row of a data-driven one, so
    // counters, stored items and settings never carry over from row to row.
    void init()
    {
        f = std::make_unique<AccountFixture>(QStringLiteral("authentication"));
        opener = std::make_unique<RecordingOpener>();
        // Comes last, as it needs the opener and the shared stores the fixture sets up.
        makeManager();
    }

    // Also runs after a test that failed half way. The manager goes before the tokens and the
    // opener it refers to, and the fixture goes last because its fakes serve them all.
    void cleanup()
    {
        auth.reset();
        tokens.reset();
        opener.reset();
        f.reset();
    }

    void signInOpensThePageAndStoresTheCallback()
    {
        // The spy is attached before the sign-in begins, so the count of one further down covers
        // the whole run.
        QSignalSpy authenticated(auth.get(), &AuthenticationManager::isAuthenticatedChanged);
        auth->signInWithGoogle();
        QCOMPARE(opener->opened.size(), 1);
        QCOMPARE(opener->opened[0].toString(),
                 f->service.baseUrl().toString() +
                     QStringLiteral("/api/v1/auth/google?redirect_uri=com.talvo.oauth:/oauthredirect"));
        QVERIFY(auth->isSignInPending());

        auth->handleAuthRedirect(callback(goodQuery()));
        // Completion comes after the keychain writes and the profile answer, so from here on the
        // stored items and the user can be read without further waiting.
        QTRY_COMPARE(f->completed, 1);
        QCOMPARE(f->item(QStringLiteral("userId")), QStringLiteral("42"));
        // '+' and '/' in the tokens arrive as sent, not turned into spaces.
        QCOMPARE(f->item(QStringLiteral("accessToken")), f->service.grant().accessToken);
        QCOMPARE(f->item(QStringLiteral("refreshToken")), f->service.grant().refreshToken);
        QVERIFY(auth->isAuthenticated());
        QCOMPARE(authenticated.size(), 1);
        QVERIFY(!auth->isSignInPending());

        const auto profileRequests = f->service.http().requests(QStringLiteral("/api/v1/users/42"));
        QCOMPARE(profileRequests.size(), 1);
        // The profile request has to carry the token just granted, in its raw form, although the
        // callback delivered it percent-encoded.
        QCOMPARE(profileRequests[0].header("authorization"),
                 "Bearer " + f->service.grant().accessToken.toUtf8());
        QVERIFY2(f->service.violations().isEmpty(), qPrintable(f->service.violations().join(u'\n')));
        QVERIFY(auth->currentUser().has_value());
        QCOMPARE(auth->currentUser()->username, QStringLiteral("Ada Lovelace"));
        // The profile written to the settings has to decode to the same user that is shown, since
        // a later start reads it from there without asking the service.
        QCOMPARE(UserProfile::fromJson(f->defaults->dataValue(QStringLiteral("currentUserProfile"))).value(),
                 *auth->currentUser());
        // Waiting a little longer shows that completion is announced once and not repeated by a
        // late answer.
        settle();
        QCOMPARE(f->completed, 1);
    }

    void incompleteCallbacksAreRejected_data()
    {
        QTest::addColumn<QString>("query");
        // These two items are right in each row that uses them, so the part written out in the row
        // is the only reason for the rejection.
        const QString rest = QStringLiteral("refresh_token=R&refresh_token_expires_in=86400");
        QTest::newRow("no user_id") << QStringLiteral("access_token=A&expires_in=60&") + rest;
        QTest::newRow("expires_in not a number")
            << QStringLiteral("access_token=A&expires_in=abc&user_id=1&") + rest;
        // "%20" decodes to a blank, so the value is " 60". Number parsers often skip such a blank;
        // here it makes the callback invalid.
        QTest::newRow("blank around number")
            << QStringLiteral("access_token=A&expires_in=%2060&user_id=1&") + rest;
        // -5 is a proper number, so this row needs a check of the range and not only of the
        // format.
        QTest::newRow("negative lifetime")
            << QStringLiteral("access_token=A&expires_in=-5&user_id=1&") + rest;
        // Qt's conversion to double accepts "inf", so passing as a number is not enough: the
        // lifetime also has to be finite.
        QTest::newRow("infinite lifetime")
            << QStringLiteral("access_token=A&expires_in=inf&user_id=1&") + rest;
        // Item names are compared with case, so "Access_Token" counts as a missing access_token.
        QTest::newRow("name in other case")
            << QStringLiteral("Access_Token=A&expires_in=60&user_id=1&") + rest;
        QTest::newRow("item without value") << QStringLiteral("access_token&expires_in=60&user_id=1&") + rest;
        QTest::newRow("no query") << QString();
    }

    void incompleteCallbacksAreRejected()
    {
        QFETCH(QString, query);
        LogCapture log;
        auth->signInWithGoogle();
        auth->handleAuthRedirect(callback(query));
        settle();
        QVERIFY(log.contains(QStringLiteral("Invalid redirect URL or missing required parameters")));
        // Most rows carry several good items. None of them may be stored, because a callback is
        // taken whole or not at all.
        QCOMPARE(f->keychain.count(), 0);
        QVERIFY(!auth->isAuthenticated());
        QCOMPARE(f->service.http().requestCount(), 0);
        // The sign-in still waits for its real callback.
        QVERIFY(auth->isSignInPending());
    }

    void firstOfRepeatedItemsCounts()
    {
        auth->signInWithGoogle();
        // The query now names access_token and user_id twice. The first ones, the granted token
        // and 42, have to win, so text added at the end cannot replace them.
        auth->handleAuthRedirect(callback(goodQuery() + QStringLiteral("&access_token=second&user_id=7")));
        QTRY_COMPARE(f->completed, 1);
        QCOMPARE(f->item(QStringLiteral("accessToken")), f->service.grant().accessToken);
        QCOMPARE(f->item(QStringLiteral("userId")), QStringLiteral("42"));
    }

    void callbacksNobodyAskedForAreDropped_data()
    {
        // The number picks the preparation in the test below. Situation 0 needs none, so it has no
        // branch there.
        QTest::addColumn<int>("situation");
        QTest::newRow("no sign-in started") << 0;
        QTest::newRow("after the time limit") << 1;
        QTest::newRow("a second callback for one sign-in") << 2;
        QTest::newRow("after cancelling") << 3;
    }

    // Brings the manager into a state where no callback is expected, notes what is stored, sends a
    // forged callback and checks that nothing has moved.
    void callbacksNobodyAskedForAreDropped()
    {
        QFETCH(int, situation);
        if (situation == 1) {
            auth->signInWithGoogle();
            // One past the limit, so the result does not hang on what happens exactly at it.
            f->scheduler.advance(AuthenticationManager::signInTimeLimit + 1);
        } else if (situation == 2) {
            // A finished sign-in has used up its one callback, so the forged one has no open
            // sign-in to belong to.
            signIn();
        } else if (situation == 3) {
            auth->signInWithGoogle();
            auth->cancelSignIn();
        }
        // After a finished sign-in a token is stored, in the other situations none is. Comparing
        // with the value from before fits both.
        const QString storedAccess = f->item(QStringLiteral("accessToken"));
        const bool wasAuthenticated = auth->isAuthenticated();
        const int requestsBefore = f->service.http().requestCount();
        // Capturing starts after the preparation, so the log lines checked below come from the
        // forged callback.
        LogCapture log;

        auth->handleAuthRedirect(
            callback(QStringLiteral("access_token=FORGED-A&refresh_token=FORGED-R&expires_in=60&"
                                    "refresh_token_expires_in=60&user_id=666")));
        settle();
        QCOMPARE(f->item(QStringLiteral("accessToken")), storedAccess);
        QVERIFY(f->item(QStringLiteral("userId")) != QStringLiteral("666"));
        QCOMPARE(auth->isAuthenticated(), wasAuthenticated);
        QCOMPARE(f->service.http().requestCount(), requestsBefore);
        QVERIFY(log.contains(QStringLiteral("Ignoring a sign-in callback")));
        // Both forged tokens contain this word, so one search shows that neither of them reached
        // the log, even in the message about the ignored callback.
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(QStringLiteral("FORGED")), qPrintable(line));
    }

    void profileFailureKeepsTheTokens_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("401 with an error body") << 401 << QByteArray(R"({"error":"x"})");
        // The body would decode as a proper profile, so only the status of 500 can make this row
        // fail.
        QTest::newRow("error status with a profile body") << 500 << FakeAccountService::profileJson(42);
        QTest::newRow("created_at missing")
            << 200 << QByteArray(R"({"id":42,"email":"e","username":"u","provider":"p","provider_id":"i"})");
    }

    void profileFailureKeepsTheTokens()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // Set before signIn(), because the profile is requested during that call.
        f->service.setProfile(body, status);
        LogCapture log;
        // This returns although the profile fails, since the attempt still counts as completed.
        signIn();
        QVERIFY(!auth->isAuthenticated());
        QVERIFY(!auth->currentUser().has_value());
        QVERIFY(log.contains(QStringLiteral("Error retrieving valid token: ")));
        // Tokens and user id were stored before the profile was asked for, and a failed profile
        // does not take them back.
        QVERIFY(f->hasItem(QStringLiteral("accessToken")));
        QVERIFY(f->hasItem(QStringLiteral("userId")));
    }

    // The keyring is locked as the sign-in's callback arrives: the main thread goes on turning while the
    // unlock question is open, and the sign-in ends as the answer says; a sign-out meanwhile wins.
    void aSignInWaitsForALockedKeyringWhileTheMainThreadTurns_data()
    {
        QTest::addColumn<bool>("unlock");
        QTest::addColumn<bool>("signOutMeanwhile");
        QTest::newRow("unlocked") << true << false;
        QTest::newRow("refused") << false << false;
        // The answer is yes here, so the keyring would accept the items. Only the sign-out before
        // it can keep them out.
        QTest::newRow("signed out before the answer") << true << true;
    }

    void aSignInWaitsForALockedKeyringWhileTheMainThreadTurns()
    {
        QFETCH(bool, unlock);
        QFETCH(bool, signOutMeanwhile);
        LockedKeychain keyring;
        Keychain::setShared(&keyring);
        // A failing QVERIFY or QCOMPARE returns from the function at once, and the guard still
        // runs then. It is declared after the keyring, so it runs first and the shared pointer
        // never outlives the keyring.
        const auto restoreKeychain = qScopeGuard([this] { Keychain::setShared(&f->keychain); });
        // Counts turns of the event loop. If the wait for the keyring blocked the main thread, the
        // timer could not fire and the count would stand still.
        int beats = 0;
        QTimer heartbeat;
        heartbeat.setInterval(10);
        connect(&heartbeat, &QTimer::timeout, this, [&beats] { ++beats; });
        heartbeat.start();

        auth->signInWithGoogle();
        auth->handleAuthRedirect(callback(goodQuery()));
        QTRY_VERIFY(keyring.asking());
        const int beatsWhenAsked = beats;
        // Five more beats at 10 ms each mean that the main thread ran for about 50 ms after the
        // question opened.
        QTRY_VERIFY(beats >= beatsWhenAsked + 5);
        // Checked again after the beats: the question has to be open still, or they would prove
        // nothing about the wait.
        QVERIFY(keyring.asking());
        if (signOutMeanwhile)
            auth->signOut();
        keyring.answer(unlock);

        // Each outcome has its own sign of being finished. After a sign-out there is none, so that
        // row relies on the keychain wait and settle() below.
        if (unlock && !signOutMeanwhile) {
            QTRY_COMPARE(f->completed, 1);
            QVERIFY(auth->isAuthenticated());
            // The user id was read back after its write.
            QCOMPARE(f->service.http().requests(QStringLiteral("/api/v1/users/42")).size(), 1);
        } else if (!unlock) {
            QTRY_COMPARE(auth->signInError(),
                         QStringLiteral("Talvo could not store your sign-in in the keyring."));
        }
        // Whatever was handed to the keychain is done once a call handed over now is answered.
        bool keychainDone = false;
        tokens->keychain().run(
            [&keychainDone] { return KeychainWorker::Answer([&] { keychainDone = true; }); });
        QTRY_VERIFY(keychainDone);
        settle();
        const bool signedIn = unlock && !signOutMeanwhile;
        QCOMPARE(auth->isAuthenticated(), signedIn);
        QCOMPARE(f->service.profileCount(), signedIn ? 1 : 0);
        // An item that is absent reads as an empty string, so QString() here means that it was not
        // stored.
        QCOMPARE(keyring.stored(QStringLiteral("userId")), signedIn ? QStringLiteral("42") : QString());
        QCOMPARE(keyring.stored(QStringLiteral("accessToken")),
                 signedIn ? f->service.grant().accessToken : QString());
        // The unlock question blocks its caller until it is answered, so each call to the keyring
        // has to come from the worker.
        QVERIFY(!keyring.calledOnMainThread());
    }

    void userIdThatIsNotANumberStopsBeforeTheProfile()
    {
        LogCapture log;
        auth->signInWithGoogle();
        QString query = goodQuery();
        query.replace(QStringLiteral("user_id=42"), QStringLiteral("user_id=abc"));
        auth->handleAuthRedirect(callback(query));
        // The log line is what the test waits for, since completed never rises in this case.
        QTRY_VERIFY(log.contains(QStringLiteral("User ID not found or invalid")));
        settle();
        // The user id is stored as it was sent. Whether it is a number is looked at only when the
        // profile is to be fetched, so "abc" gets this far.
        QCOMPARE(f->item(QStringLiteral("userId")), QStringLiteral("abc"));
        // The stored tokens count as signed in here although no profile was loaded, whereas a
        // profile request that fails leaves the manager not authenticated.
        QVERIFY(auth->isAuthenticated());
        QCOMPARE(f->completed, 0);
        QCOMPARE(f->service.profileCount(), 0);
    }

    void signOutClearsEveryItem()
    {
        signIn();
        // Attached after signIn(), so only changes made by the sign-out are counted.
        QSignalSpy firstTime(auth.get(), &AuthenticationManager::isFirstTimeUserChanged);
        auth->signOut();
        // The deletion happens on the worker after signOut() has returned, so it has to be waited
        // for. The mark in the settings goes only after it and needs its own wait.
        QTRY_COMPARE(f->keychain.count(), 0);
        QTRY_VERIFY(!f->defaults->has(DefaultsKeys::signOutUnfinished));
        QVERIFY(!f->defaults->contains(QStringLiteral("currentUserProfile")));
        QVERIFY(!auth->isAuthenticated());
        QVERIFY(!auth->currentUser().has_value());
        QVERIFY(!auth->isFirstTimeUser());
        // The first sign-out turns the flag to false and signals once. The second finds it false
        // already, so the count stays at one while loggedOut goes up.
        QCOMPARE(firstTime.size(), 1);
        QCOMPARE(f->loggedOut, 1);
        // Signing out again changes nothing but still tells the observers.
        auth->signOut();
        QCOMPARE(f->loggedOut, 2);
        QCOMPARE(firstTime.size(), 1);
    }

    void profileAnswerAfterSignOutIsDropped()
    {
        HttpFake::Response slow = HttpFake::Response::json(FakeAccountService::profileJson(42));
        // The delay leaves time to sign out between the request and its answer.
        slow.delayMs = 200;
        f->service.http().route("GET", QStringLiteral("/api/v1/users/*"), slow);
        auth->signInWithGoogle();
        auth->handleAuthRedirect(callback(goodQuery()));
        // The sign-out has to come after the request has reached the service; otherwise the test
        // would show only that no request was sent.
        QVERIFY(f->service.http().waitForRequests(1));
        auth->signOut();
        // 400 ms is twice the delay of the answer, so the answer has had time to arrive and be
        // dropped.
        QTest::qWait(400);
        QVERIFY(!auth->isAuthenticated());
        QVERIFY(!auth->currentUser().has_value());
        QCOMPARE(f->completed, 0);
    }

    void storedProfileSignsInAtStart_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("valid profile") << FakeAccountService::profileJson(7) << true;
        QTest::newRow("damaged profile") << QByteArray("{\"id\":") << false;
        QTest::newRow("nothing stored") << QByteArray() << false;
    }

    void storedProfileSignsInAtStart()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, signedIn);
        if (!stored.isEmpty())
            f->defaults->setValue(QStringLiteral("currentUserProfile"), stored);
        // init() built its manager before the profile was stored. A new one is needed to find it.
        makeManager();
        QCOMPARE(auth->isAuthenticated(), signedIn);
        QCOMPARE(auth->currentUser().has_value(), signedIn);
        // The stored profile alone decides, in the good case as well, so a start works without
        // reaching the service.
        QCOMPARE(f->service.http().requestCount(), 0);
        // A damaged profile is reported and left as it is.
        if (!signedIn)
            QCOMPARE(f->defaults->dataValue(QStringLiteral("currentUserProfile")), stored);
    }

    // A start that is not signed in reads no stored sign-in, and deletes only what a sign-out of this Talvo
    // could not finish deleting (it left its mark), from settings read whole: settings that could not be
    // read, are damaged or belong to another set-up say nothing about the keyring, and a profile that does
    // not decode leaves the sign-in stored but unused. A locked keyring is not asked to unlock.
    void aStartDeletesOnlyWhatASignOutLeft_data()
    {
        QTest::addColumn<QByteArray>("settings"); // the file as the start finds it; "folder": a folder there
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<bool>("signedIn");
        // Writes the mark and its note into a settings file. The note is a list of name:value
        // parts separated by blanks, with tokens given as digests.
        const auto markNaming = [](const QString& left) {
            return settingsFile(
                {{QStringLiteral("signOutUnfinished"), true}, {QStringLiteral("signOutLeft"), left}});
        };
        // The keyring is shared by every set-up: the mark names what its sign-out left.
        const QByteArray marked = markNaming(QStringLiteral("refreshToken:") +
                                             TokenManager::tokenDigest(QStringLiteral("left-refresh")) +
                                             QStringLiteral(" userId:42"));
        const QByteArray profile =
            settingsFile({{QStringLiteral("currentUserProfile"), FakeAccountService::profileJson(42)}});
        // A damaged byte in the header puts every key under another section.
        QByteArray damagedHeader = profile;
        // QSettings keeps keys without a group under [General]. The byte E9 followed by a plain
        // letter is not valid UTF-8. The escape ends before the 'r' only because 'r' is no hex
        // digit; a letter from a to f would become part of it.
        damagedHeader.replace("[General]", "[Gen\xe9ral]");
        QTest::newRow("a sign-out left its mark") << marked << false << true << false;
        QTest::newRow("a sign-out left its mark, keyring locked") << marked << true << false << false;
        // Without a token digest there is only the user id to compare. It is 42 in the keychain
        // too, so all five items go.
        QTest::newRow("a mark naming the user only, before the tokens were read")
            << markNaming(QStringLiteral("userId:42")) << false << true << false;
        // The user id matches, but the digest belongs to another refresh token. The token decides,
        // so nothing is deleted.
        QTest::newRow("a mark naming another sign-in: one stored since by another set-up")
            << markNaming(QStringLiteral("refreshToken:") +
                          TokenManager::tokenDigest(QStringLiteral("an earlier refresh")) +
                          QStringLiteral(" userId:42"))
            << false << false << false;
        QTest::newRow("a mark naming another user")
            << markNaming(QStringLiteral("userId:7")) << false << false << false;
        // The mark is set but does not say whose items were left, so nothing can be matched. The
        // items stay and the mark is still cleared.
        QTest::newRow("an earlier version's mark, naming nothing")
            << settingsFile({{QStringLiteral("signOutUnfinished"), true}}) << false << false << false;
        // Empty bytes make startAgain() leave no settings file at all.
        QTest::newRow("no mark: another set-up's settings") << QByteArray() << false << false << false;
        QTest::newRow("settings unreadable: a folder in their place")
            << QByteArray("folder") << false << false << false;
        QTest::newRow("a mark in settings with a broken line") << marked + "[broken\n"
                                                               << false << false << false;
        QTest::newRow("a mark in settings that are not UTF-8") << marked + "name=Ad\xe9la\n"
                                                               << false << false << false;
        QTest::newRow("the profile under a damaged header") << damagedHeader << false << false << false;
        QTest::newRow("signed in") << profile << false << false << true;
        QTest::newRow("a profile that does not decode")
            << settingsFile({{QStringLiteral("currentUserProfile"), QByteArray("{\"id\":")}}) << false
            << false << false;
    }

    void aStartDeletesOnlyWhatASignOutLeft()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, locked);
        QFETCH(bool, deleted);
        QFETCH(bool, signedIn);
        // Seconds on the manual clock. The stored expiries lie an hour and a day ahead of it, so
        // the access token is still good and the signed-in row gets it without a refresh.
        const double now = double(f->scheduler.now().toMSecsSinceEpoch()) / 1000.0;
        const QList<std::pair<QString, QString>> stored{
            {QStringLiteral("accessToken"), QStringLiteral("left-access")},
            {QStringLiteral("refreshToken"), QStringLiteral("left-refresh")},
            {QStringLiteral("tokenExpiration"), TokenManager::expiryText(now + 3600)},
            {QStringLiteral("refreshTokenExpiration"), TokenManager::expiryText(now + 86400)},
            {AuthenticationManager::userIdKey, QStringLiteral("42")}};
        // Both keychains get the same five items, so the row's locked flag only decides which one
        // is shared and the checks can use the same list.
        LockedKeychain keyring;
        for (const auto& [key, value] : stored) {
            QVERIFY(f->keychain.save(QStringLiteral("com.talvo.app"), key, value));
            keyring.store(key, value);
        }
        if (locked)
            Keychain::setShared(&keyring);
        const auto restoreKeychain = qScopeGuard([this] { Keychain::setShared(&f->keychain); });
        // Called after the keychain is chosen, so the new managers work with the right one from
        // their first access.
        startAgain(settings);
        QCOMPARE(auth->isAuthenticated(), signedIn);
        LogCapture log;
        // As the start does.
        if (!auth->isAuthenticated())
            auth->startSignedOut();
        // The answer of the look for what a sign-out left queues the deletion: behind the first wait, before
        // the second.
        waitForTheKeychain();
        waitForTheKeychain();

        // Deletion is all or nothing in these rows: either each of the five items is gone or each
        // still has its first value.
        for (const auto& [key, value] : stored)
            QCOMPARE(locked ? keyring.stored(key) : f->item(key), deleted ? QString() : value);
        // The mark goes once what it names is gone or known to be another sign-in's.
        if (!locked && settings.contains("signOutUnfinished") && !settings.contains("broken") &&
            !settings.contains("\xe9"))
            QVERIFY(!f->defaults->has(DefaultsKeys::signOutUnfinished));
        if (locked) {
            QVERIFY(log.contains(QStringLiteral("🔒 The keyring is locked: the sign-in left by an earlier "
                                                "sign-out stays in it until the keyring is unlocked")));
            // Nobody asked for anything at this point, so a start may not bring up the unlock
            // question.
            QCOMPARE(keyring.questions(), 0);
            QVERIFY(!keyring.calledOnMainThread());
            // The mark has to outlast a start with a locked keyring, or no later start would know
            // that something is left to delete.
            QVERIFY(f->defaults->get(DefaultsKeys::signOutUnfinished));
        }
        // A folder in place of the file must still be a folder afterwards: the start does not
        // replace what it could not read.
        if (settings == "folder")
            QVERIFY(QFileInfo(f->defaults->filePath()).isDir());
        // Not signed in, what needs a token hears so, and nothing is sent with the tokens stored.
        const AuthResult<QString> token = AccountFixture::validToken(*tokens);
        // In the other rows the stored tokens may still be valid, yet the answer is
        // noRefreshToken, as if nothing were stored.
        if (signedIn) {
            QCOMPARE(token.value(), QStringLiteral("left-access"));
        } else {
            QVERIFY2(!token, "a token of a sign-in the screens do not show");
            QCOMPARE(token.error().kind(), AuthError::Kind::noRefreshToken);
        }
        QCOMPARE(f->service.http().requestCount(), 0);
    }

    // A sign-out that meets a locked keyring says that the sign-in stays there and leaves its mark; the next
    // start with the keyring open finishes it.
    void aSignOutOnALockedKeyringIsFinishedAtTheNextStart()
    {
        signIn();
        // Filled after signIn(), so the locked keyring holds this sign-in. The fixture's own
        // keychain keeps its copy, because the sign-out below goes to the locked one.
        LockedKeychain keyring;
        const QStringList keys = TokenManager::storedKeys() << AuthenticationManager::userIdKey;
        for (const QString& key : keys)
            keyring.store(key, f->item(key));
        Keychain::setShared(&keyring);
        const auto restoreKeychain = qScopeGuard([this] { Keychain::setShared(&f->keychain); });
        // Captures from before the sign-out until after the next start, so the messages of both
        // can be checked.
        LogCapture log;
        auth->signOut();
        waitForTheKeychain();
        QVERIFY(log.contains(
            QStringLiteral("🔒 The keyring is locked: the tokens stay in it until a later start")));
        QVERIFY(log.contains(QStringLiteral(
            "🔒 The keyring is locked: the sign-in stays in it until the keyring is unlocked")));
        // The success message must not appear along with the locked ones, as no token was deleted.
        QVERIFY(!log.contains(QStringLiteral("✅ All tokens cleared")));
        QCOMPARE(keyring.questions(), 0);
        for (const QString& key : keys)
            QVERIFY(!keyring.stored(key).isEmpty());
        QVERIFY(f->defaults->get(DefaultsKeys::signOutUnfinished));

        // The next start, the keyring open (the same items as the locked one holds).
        Keychain::setShared(&f->keychain);
        // Without an argument the settings file stays as the sign-out left it, mark included, and
        // that mark is what makes this start delete.
        startAgain();
        QVERIFY(!auth->isAuthenticated());
        auth->startSignedOut();
        waitForTheKeychain();
        QCOMPARE(f->keychain.count(), 0);
        QVERIFY(!f->defaults->has(DefaultsKeys::signOutUnfinished));
        QVERIFY(log.contains(
            QStringLiteral("🗑️ Deleted the sign-in left in the keychain by an earlier sign-out")));
    }

    // The sign-out's mark names the sign-in it leaves (never the token itself). Another set-up sharing the
    // keyring signs in meanwhile: the next start of this one leaves that sign-in and clears its mark.
    void aSignInStoredSinceByAnotherSetUpStays()
    {
        signIn();
        // Read before the sign-out, as the checks on the note and on the settings file need the
        // token itself.
        const QString refresh = f->item(QStringLiteral("refreshToken"));
        QVERIFY(!refresh.isEmpty());
        LockedKeychain keyring;
        const QStringList keys = TokenManager::storedKeys() << AuthenticationManager::userIdKey;
        for (const QString& key : keys)
            keyring.store(key, f->item(key));
        Keychain::setShared(&keyring);
        const auto restoreKeychain = qScopeGuard([this] { Keychain::setShared(&f->keychain); });
        auth->signOut();
        waitForTheKeychain();
        QVERIFY(f->defaults->get(DefaultsKeys::signOutUnfinished));
        // Only the beginning and the end of the note are pinned down: the digest of the refresh
        // token first, the user id last. What stands between them is open.
        QVERIFY(f->defaults->get(DefaultsKeys::signOutLeft)
                    .startsWith(QStringLiteral("refreshToken:") + TokenManager::tokenDigest(refresh)));
        QVERIFY(f->defaults->get(DefaultsKeys::signOutLeft).endsWith(QStringLiteral(" userId:42")));
        QFile settings(f->defaults->filePath());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        // Looks at the bytes on disk and not through UserDefaults, so the token would be found
        // under any key.
        QVERIFY(!settings.readAll().contains(refresh.toUtf8()));

        // Another set-up signs the same person in again: the same items, a new sign-in.
        for (const QString& key : keys)
            QVERIFY(f->keychain.save(QStringLiteral("com.talvo.app"), key, QStringLiteral("theirs ") + key));
        // Overwrites the "theirs userId" the loop has just stored. With 42 on both sides the user
        // id cannot tell the two sign-ins apart, and only the tokens can.
        QVERIFY(f->keychain.save(QStringLiteral("com.talvo.app"), AuthenticationManager::userIdKey,
                                 QStringLiteral("42")));
        Keychain::setShared(&f->keychain);
        startAgain();
        QVERIFY(!auth->isAuthenticated());
        LogCapture log;
        auth->startSignedOut();
        waitForTheKeychain();
        for (const QString& key : keys)
            QVERIFY(!f->item(key).isEmpty());
        QCOMPARE(f->item(QStringLiteral("refreshToken")), QStringLiteral("theirs refreshToken"));
        // Both the mark and the note go: what they named is no longer there, so another start has
        // nothing to look for.
        QVERIFY(!f->defaults->has(DefaultsKeys::signOutUnfinished));
        QVERIFY(!f->defaults->has(DefaultsKeys::signOutLeft));
        QVERIFY(log.contains(QStringLiteral("another sign-in than the one an earlier sign-out left")));
    }

    // A start that finishes a sign-out looks at the keychain and deletes in one go: another set-up's sign-in
    // stored right after the look (before this Talvo's main thread heard of it) is not deleted as the one
    // left.
    void aSignInStoredRightAfterTheLookStays()
    {
        const QString service = QStringLiteral("com.talvo.app");
        const QStringList keys = TokenManager::storedKeys() << AuthenticationManager::userIdKey;
        // Stores values such as "left refreshToken". The note below holds the digest of exactly
        // that text, so the look finds the sign-in it names.
        for (const QString& key : keys)
            QVERIFY(f->keychain.save(service, key, QStringLiteral("left ") + key));
        QVERIFY(f->keychain.save(service, AuthenticationManager::userIdKey, QStringLiteral("42")));
        // The mark is written by hand, as a sign-out against an open keychain would have deleted
        // the items itself.
        f->defaults->set(DefaultsKeys::signOutUnfinished, true);
        f->defaults->set(DefaultsKeys::signOutLeft,
                         QString(QStringLiteral("refreshToken:") +
                                 TokenManager::tokenDigest(QStringLiteral("left refreshToken")) +
                                 QStringLiteral(" userId:42")));
        startAgain();
        QVERIFY(!auth->isAuthenticated());
        auth->startSignedOut();
        // Once the worker has done what the start handed it, and before the main thread hears of it, the
        // other set-up stores its sign-in.
        std::promise<void> looked;
        // Queued behind the work of startSignedOut(), so the promise is fulfilled on the worker
        // only once the look is done.
        tokens->keychain().run([&looked] {
            looked.set_value();
            return KeychainWorker::Answer([] {});
        });
        // Waiting on the future blocks without turning the event loop. A QTRY macro would turn it,
        // the answer of the look could be handled, and the moment under test would be gone.
        QCOMPARE(looked.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        // A deletion sent only after the main thread had heard of the look would now remove these
        // new values.
        for (const QString& key : keys)
            QVERIFY(f->keychain.save(service, key, QStringLiteral("theirs ") + key));
        waitForTheKeychain();
        for (const QString& key : keys)
            QCOMPARE(f->item(key), QStringLiteral("theirs ") + key);
        QVERIFY(!f->defaults->has(DefaultsKeys::signOutUnfinished));
    }

    // The user id this sign-in stored is deleted by another set-up before the profile is asked for: the
    // sign-in stores it again, and the account shows.
    void aSignInWhoseUserIdAnotherSetUpDeletedStoresItAgain()
    {
        SharedKeychain keyring;
        Keychain::setShared(&keyring);
        const auto restoreKeychain = qScopeGuard([this] { Keychain::setShared(&f->keychain); });
        auth->signInWithGoogle();
        auth->handleAuthRedirect(callback(goodQuery()));
        // The expiration is written last and the delete comes right with it, so the user id is
        // already missing when the profile step needs it.
        QTRY_COMPARE(f->completed, 1);
        QVERIFY(auth->isAuthenticated());
        QVERIFY(auth->currentUser().has_value());
        QCOMPARE(f->service.profileCount(), 1);
        // The keyring deletes once, so finding 42 here means that the sign-in wrote the user id a
        // second time.
        QCOMPARE(keyring.load(QStringLiteral("com.talvo.app"), AuthenticationManager::userIdKey).value(),
                 QStringLiteral("42"));
    }

    // A sign-out's note names each item of the sign-in it leaves, and the next look deletes an item only
    // while it holds that: a sign-in stored since, whole or in part (it writes its user id first, its
    // refresh token after its access token), keeps what it wrote.
    void aSignOutDeletesOnlyTheItemsItNamed_data()
    {
        QTest::addColumn<QStringList>("theirs"); // the items another set-up's sign-in wrote since
        QTest::addColumn<QStringList>("gone");   // the items gone before the look
        QTest::addColumn<QStringList>("kept");
        const QString access = QStringLiteral("accessToken"), refresh = QStringLiteral("refreshToken"),
                      expiry = QStringLiteral("tokenExpiration"),
                      refreshExpiry = QStringLiteral("refreshTokenExpiration");
        QTest::newRow("left as it was") << QStringList() << QStringList() << QStringList();
        // A missing refresh token does not count as another sign-in: the two expiries and the user
        // id still match the note and go.
        QTest::newRow("partly deleted before")
            << QStringList() << QStringList{refresh, access} << QStringList();
        // The user id is kept although it is not among the items written since. It reads 42 for
        // both sign-ins, so it follows the refresh token, which is the other one's.
        QTest::newRow("another sign-in stored whole since")
            << QStringList{access, refresh, expiry, refreshExpiry} << QStringList()
            << QStringList{access, refresh, expiry, refreshExpiry, QStringLiteral("userId")};
        // The refresh token is still the one the note names, so the user id goes with it and so
        // does the old access expiry. The two newer items hold other values than the note and
        // stay.
        QTest::newRow("another sign-in under way: its refresh token not yet written")
            << QStringList{refreshExpiry, access} << QStringList() << QStringList{refreshExpiry, access};
        // With the new refresh token in place the user id stays. Only the old access expiry still
        // matches the note and is deleted.
        QTest::newRow("another sign-in under way: its expiry not yet written")
            << QStringList{refreshExpiry, access, refresh} << QStringList()
            << QStringList{refreshExpiry, access, refresh, QStringLiteral("userId")};
    }

    void aSignOutDeletesOnlyTheItemsItNamed()
    {
        QFETCH(QStringList, theirs);
        QFETCH(QStringList, gone);
        QFETCH(QStringList, kept);
        signIn();
        const QStringList keys = TokenManager::storedKeys() << AuthenticationManager::userIdKey;
        LockedKeychain keyring;
        for (const QString& key : keys)
            keyring.store(key, f->item(key));
        Keychain::setShared(&keyring);
        const auto restoreKeychain = qScopeGuard([this] { Keychain::setShared(&f->keychain); });
        auth->signOut();
        waitForTheKeychain();
        QVERIFY(f->defaults->get(DefaultsKeys::signOutUnfinished));
        const QString note = f->defaults->get(DefaultsKeys::signOutLeft);
        // The user id may stand in the note as plain text. No other item may, neither a token nor
        // an expiry.
        for (const QString& key : keys)
            QVERIFY2(!note.contains(f->item(key)) || key == AuthenticationManager::userIdKey,
                     "a token in the settings");

        // Meanwhile, in the keyring the next start finds open:
        for (const QString& key : theirs)
            QVERIFY(f->keychain.save(QStringLiteral("com.talvo.app"), key, QStringLiteral("theirs ") + key));
        // Removed straight from the keychain, as by another set-up that got part of the way
        // through a deletion.
        for (const QString& key : gone)
            QVERIFY(f->keychain.remove(QStringLiteral("com.talvo.app"), key));
        Keychain::setShared(&f->keychain);
        startAgain();
        QVERIFY(!auth->isAuthenticated());
        auth->startSignedOut();
        waitForTheKeychain();
        // Three outcomes: an item not listed as kept is gone, one written since has the new value,
        // and a kept one that was not written since can only be the user id, still 42.
        for (const QString& key : keys) {
            if (!kept.contains(key))
                QVERIFY2(!f->hasItem(key), qPrintable(key + QStringLiteral(" is still stored")));
            else if (theirs.contains(key))
                QCOMPARE(f->item(key), QStringLiteral("theirs ") + key);
            else
                QCOMPARE(f->item(key), QStringLiteral("42"));
        }
        // The mark goes in each row, including those where items stay, because what stays belongs
        // to another sign-in.
        QVERIFY(!f->defaults->has(DefaultsKeys::signOutUnfinished));
    }

    // A refused unlock question is not asked again for what Talvo reads by itself, but a sign-in the person
    // starts again asks again.
    void aSecondSignInAsksAgainAfterARefusedQuestion()
    {
        LockedKeychain keyring;
        Keychain::setShared(&keyring);
        const auto restoreKeychain = qScopeGuard([this] { Keychain::setShared(&f->keychain); });
        auth->signInWithGoogle();
        auth->handleAuthRedirect(callback(goodQuery()));
        QTRY_VERIFY(keyring.asking());
        keyring.answer(false);
        QTRY_COMPARE(auth->signInError(),
                     QStringLiteral("Talvo could not store your sign-in in the keyring."));
        // A sign-in writes several items, yet one refusal settles them all: the question came up
        // once and not once per item.
        QCOMPARE(keyring.questions(), 1);

        auth->signInWithGoogle();
        auth->handleAuthRedirect(callback(goodQuery()));
        QTRY_VERIFY2(keyring.asking(), "the second sign-in was not asked");
        QCOMPARE(keyring.questions(), 2);
        keyring.answer(true);
        // The counter reaches 1 only now, so the refused sign-in was not counted as completed.
        QTRY_COMPARE(f->completed, 1);
        QVERIFY(auth->isAuthenticated());
        QCOMPARE(keyring.stored(AuthenticationManager::userIdKey), QStringLiteral("42"));
    }

    void missingSettingsGiveAClearErrorAtSignIn_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("no address") << QByteArray() << QByteArray("k")
                                    << QStringLiteral("TALVO_ACCOUNT_SERVICE_URL");
        QTest::newRow("no key") << QByteArray("https://accounts.example.org") << QByteArray()
                                << QStringLiteral("TALVO_API_KEY");
        // Both settings are present here, but plain http is refused for a host that is not
        // loopback, and the message has to say so.
        QTest::newRow("plain http to another host")
            << QByteArray("http://accounts.example.org") << QByteArray("k") << QStringLiteral("HTTPS");
    }

    void missingSettingsGiveAClearErrorAtSignIn()
    {
        QFETCH(QByteArray, address);
        QFETCH(QByteArray, key);
        QFETCH(QString, mentions);
        // The manager already exists when the variables change, so they have to be read when the
        // sign-in starts and not when the manager is built.
        qputenv("TALVO_ACCOUNT_SERVICE_URL", address);
        qputenv("TALVO_API_KEY", key);
        auth->signInWithGoogle();
        // The settings are checked before the browser is opened, so the person is not sent to a
        // page that cannot work.
        QVERIFY(opener->opened.isEmpty());
        QVERIFY(!auth->isSignInPending());
        QVERIFY2(auth->signInError().contains(mentions), qPrintable(auth->signInError()));
    }

    void serviceAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("signInPage"); // empty: refused
        const QString page =
            QStringLiteral("/api/v1/auth/google?redirect_uri=com.talvo.oauth:/oauthredirect");
        QTest::newRow("https") << QStringLiteral("https://accounts.example.org")
                               << QStringLiteral("https://accounts.example.org") + page;
        // The slash at the end of the address is dropped before the path is added, so the result
        // has one slash there and not two.
        QTest::newRow("path prefix kept") << QStringLiteral("https://example.org/talvo/")
                                          << QStringLiteral("https://example.org/talvo") + page;
        QTest::newRow("http on loopback")
            << QStringLiteral("http://localhost:8000") << QStringLiteral("http://localhost:8000") + page;
        QTest::newRow("http on IPv6 loopback")
            << QStringLiteral("http://[::1]:8000") << QStringLiteral("http://[::1]:8000") + page;
        // An address in a private network is still another machine, so plain http is refused for
        // it as well.
        QTest::newRow("http elsewhere") << QStringLiteral("http://192.168.1.5") << QString();
        QTest::newRow("with a query") << QStringLiteral("https://example.org/?a=b") << QString();
        // A bare word parses as a relative URL without scheme or host, so it cannot serve as a
        // base address.
        QTest::newRow("not an address") << QStringLiteral("accounts") << QString();
    }

    void serviceAddress()
    {
        QFETCH(QString, address);
        QFETCH(QString, signInPage);
        qputenv("TALVO_ACCOUNT_SERVICE_URL", address.toUtf8());
        auth->signInWithGoogle();
        // A refused address only has to give some error here;
        // missingSettingsGiveAClearErrorAtSignIn() checks what the message mentions.
        if (signInPage.isEmpty()) {
            QVERIFY(opener->opened.isEmpty());
            QVERIFY(!auth->signInError().isEmpty());
            return;
        }
        QCOMPARE(opener->opened.size(), 1);
        QCOMPARE(opener->opened[0].toString(), signInPage);
    }

    void browserThatCannotOpenEndsTheSignIn()
    {
        opener->answer = false;
        auth->signInWithGoogle();
        // The sign-in ends at once. No callback can follow from a page that never opened, so
        // staying pending would only last until the time limit.
        QVERIFY(!auth->isSignInPending());
        QVERIFY(!auth->signInError().isEmpty());
    }

    void rejectedRefreshSignsOutButNetworkFailureDoesNot()
    {
        signIn();
        // The access token was granted for 3600.5, so it is at the very end of its life and
        // validToken() goes for a refresh. The refresh token, granted for 86400, is still good.
        f->scheduler.advance(3600);
        // The service cannot be reached: the user stays signed in.
        qputenv("TALVO_ACCOUNT_SERVICE_URL", "http://127.0.0.1:9");
        // A transport error says nothing about the refresh token, so the sign-in is kept and can
        // be tried again later.
        QCOMPARE(AccountFixture::validToken(*tokens).error().kind(), AuthError::Kind::transport);
        QVERIFY(auth->isAuthenticated());
        QCOMPARE(f->loggedOut, 0);

        // The service rejects the refresh token: the user is signed out.
        qputenv("TALVO_ACCOUNT_SERVICE_URL", f->service.baseUrl().toString().toUtf8());
        f->service.revokeTokens();
        QCOMPARE(AccountFixture::validToken(*tokens).error().kind(), AuthError::Kind::tokenExpired);
        // The caller hears of the expired token first. The sign-out follows it and the keychain is
        // emptied on the worker, so both are waited for.
        QTRY_COMPARE(f->loggedOut, 1);
        QVERIFY(!auth->isAuthenticated());
        QTRY_COMPARE(f->keychain.count(), 0);
    }

    void completingFirstTimeAuthentication()
    {
        QVERIFY(auth->isFirstTimeUser());
        auth->completeFirstTimeAuthentication();
        QVERIFY(!auth->isFirstTimeUser());
        // The choice is also kept in the settings and not just in the manager, so it can outlast
        // the run.
        QVERIFY(f->defaults->boolValue(QStringLiteral("hasCompletedOnboarding")));
    }

    void authHeaders_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QByteArray>("existingKey");
        QTest::newRow("signed in") << true << QByteArray();
        // The request comes with an X-API-Key of its own, which has to be replaced and not kept or
        // doubled.
        QTest::newRow("key already set by the caller") << true << QByteArray("stale");
        QTest::newRow("signed out") << false << QByteArray();
    }

    void authHeaders()
    {
        QFETCH(bool, signedIn);
        QFETCH(QByteArray, existingKey);
        // Tokens set directly are enough here; no sign-in or profile is needed to get the headers.
        if (signedIn)
            tokens->setTokens(QStringLiteral("T"), QStringLiteral("R"), 3600, 86400);
        // The request is only filled in and never sent, so its address need not answer.
        QNetworkRequest request(
            QUrl(QStringLiteral("https://accounts.example.org/api/v1/litellm/chat/completions")));
        if (!existingKey.isEmpty())
            request.setRawHeader("X-API-Key", existingKey);
        // Stays empty until the callback runs, which lets the test tell "not answered yet" from an
        // answer that is an error.
        std::optional<AuthResult<QNetworkRequest>> result;
        // Declared after the result, so it is destroyed before the result that the callback writes
        // to.
        QObject context;
        AuthUtils::addAuthHeaders(*tokens, request, &context,
                                  [&](const AuthResult<QNetworkRequest>& r) { result = r; });
        QVERIFY(!result.has_value()); // answers later, never inside the call
        QTRY_VERIFY(result.has_value());
        if (!signedIn) {
            QCOMPARE(result->error().kind(), AuthError::Kind::noRefreshToken);
            return;
        }
        QCOMPARE((*result)->rawHeader("Authorization"), QByteArray("Bearer T"));
        // The key is the configured one in both signed-in rows, so "stale" from the caller is
        // gone.
        QCOMPARE((*result)->rawHeader("X-API-Key"), f->service.apiKey().toUtf8());
    }
};

// Creates main() with a QCoreApplication, which gives the event loop that timers, queued answers
// and QTRY need, without a display. The moc file is included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(AuthenticationTest)
#include "tst_authentication.moc"
