/*
 * Drives the token store against a fake account service and checks it in three places: the answer
 * a caller gets, the requests the service received, and the items left in the keychain. A test
 * usually signs in through a helper with a chosen lifetime, and that lifetime decides whether
 * asking for a valid token sends a refresh. Memory changes at once while the keychain is written
 * on another thread, so tests wait for an item or a log line before they compare stored values.
 * Tests of locked or failing keychains swap the shared one and point it back at the fixture's
 * afterwards.
 */
#include "AccountFixture.h"
#include "LogCapture.h"
#include "account/TokenManager.h"
#include "app/wiring/AccountRequestAuthorizer.h"
#include "keychain/KeychainWorker.h"

#include <QTcpServer>
#include <QtTest>

// Lets the enum travel through a QVariant, which is how QTest hands the "error" column of
// refreshAnswers_data to QFETCH.
Q_DECLARE_METATYPE(AuthError::Kind)

// The token store against the account service on loopback, with time on the manual scheduler.
class TokenManagerTest : public QObject
{
    Q_OBJECT

private:
    // Owns the service, the scheduler and the keychain that the tests share with the stores they
    // make. It is set between init and cleanup.
    std::unique_ptr<AccountFixture> f;

    // Seconds since 1970 of the scheduler's start.
    double nowSeconds() const { return double(f->scheduler.now().toMSecsSinceEpoch()) / 1000.0; }

    // A store signed in with the service's current tokens, expiring in `lifetime` seconds, once the keychain
    // holds them (it is written off the main thread).
    std::unique_ptr<TokenManager> signedIn(double lifetime = 3600)
    {
        // The tokens are the service's own current pair, so a later refresh sends a refresh token
        // that the service knows.
        auto tokens = std::make_unique<TokenManager>();
        tokens->setTokens(f->service.currentAccessToken(), f->service.currentRefreshToken(), lifetime, 86400);
        // The expected text can be computed here because the manual clock gives the same "now" as
        // the store used. With a lifetime of 3600 it is the scheduler's time plus 3600 s, compared
        // as text.
        const QString expiry = TokenManager::expiryText(nowSeconds() + lifetime);
        // A timeout leaves a warning and the store is returned all the same: QVERIFY ends a
        // function with a plain return, so it cannot be used in one that returns a value.
        if (!QTest::qWaitFor([&] { return f->item(QStringLiteral("tokenExpiration")) == expiry; }, 10000))
            qWarning("The keychain was not written");
        return tokens;
    }

private Q_SLOTS:
    // QTest calls this before each data row as well as each plain test, so refresh counts and
    // token numbers start over. That is why the first refresh yields "access-2" in row after row.
    void init() { f = std::make_unique<AccountFixture>(QStringLiteral("tokenmanager")); }
    // The stores are locals of the test functions, so they are gone by the time the fixture is
    // destroyed.
    void cleanup() { f.reset(); }

    // The rows sit on both sides of the limit: exactly 300 s left still counts as fresh, and 299 s
    // is stale. A negative lifetime puts the expiry 10 s before the scheduler's now.
    void staleWithinThreshold_data()
    {
        QTest::addColumn<double>("lifetime");
        QTest::addColumn<bool>("refreshes");
        QTest::newRow("300 s left is fresh") << 300.0 << false;
        QTest::newRow("299 s left is stale") << 299.0 << true;
        QTest::newRow("already expired") << -10.0 << true;
        QTest::newRow("an hour left") << 3600.0 << false;
    }

    void staleWithinThreshold()
    {
        QFETCH(double, lifetime);
        QFETCH(bool, refreshes);
        // Both tokens are noted before the refresh, which gives the service a new pair: the fresh
        // rows must get this access token back, and the request must carry this refresh token.
        const QString firstAccess = f->service.currentAccessToken();
        const QString firstRefresh = f->service.currentRefreshToken();
        auto tokens = signedIn(lifetime);

        const AuthResult<QString> token = AccountFixture::validToken(*tokens);
        QVERIFY(token.has_value());
        QCOMPARE(f->service.refreshCount(), refreshes ? 1 : 0);
        QCOMPARE(*token, refreshes ? QStringLiteral("access-2") : firstAccess);
        if (refreshes) {
            const auto requests = f->service.http().requests(QStringLiteral("/api/v1/auth/refresh-token"));
            QCOMPARE(requests.size(), 1);
            // Compared byte for byte, so the body has to be one JSON member without blanks.
            QCOMPARE(requests[0].body, QByteArray("{\"refresh_token\":\"") + firstRefresh.toUtf8() + "\"}");
            // The answer can arrive before the keychain is written, hence the waiting comparison.
            // Access and refresh token are written ahead of the expiry, so once the new expiry is
            // there the two checks below need no wait of their own.
            QTRY_COMPARE(f->item(QStringLiteral("tokenExpiration")),
                         TokenManager::expiryText(nowSeconds() + 3600));
            QCOMPARE(f->item(QStringLiteral("accessToken")), QStringLiteral("access-2"));
            QCOMPARE(f->item(QStringLiteral("refreshToken")), QStringLiteral("refresh-2"));
        }
        QVERIFY2(f->service.violations().isEmpty(), qPrintable(f->service.violations().join(u'\n')));
    }

    // Texts that a lenient parser such as strtod would still take for a number: it skips the
    // blank, stops at the letters and accepts "inf". Here each has to count as no expiry.
    void storedExpiryThatDoesNotParseMeansRefresh_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("leading blank") << QStringLiteral(" 1767261600.0");
        QTest::newRow("trailing letters") << QStringLiteral("1767261600abc");
        QTest::newRow("empty") << QString();
        QTest::newRow("not finite") << QStringLiteral("inf");
    }

    void storedExpiryThatDoesNotParseMeansRefresh()
    {
        QFETCH(QString, stored);
        const QString service = QStringLiteral("com.talvo.app");
        // The items go straight into the keychain because setTokens would write a well-formed
        // expiry. The refresh token's own expiry is left out, and the refresh below goes ahead
        // without it.
        QVERIFY(f->keychain.save(service, QStringLiteral("accessToken"), f->service.currentAccessToken()));
        QVERIFY(f->keychain.save(service, QStringLiteral("refreshToken"), f->service.currentRefreshToken()));
        QVERIFY(f->keychain.save(service, QStringLiteral("tokenExpiration"), stored));

        TokenManager tokens;
        // An unparsable text reads as no date, and a token without a date is treated as stale:
        // hence the one refresh counted below.
        QVERIFY(!tokens.expirationDate().has_value());
        QCOMPARE(f->item(QStringLiteral("tokenExpiration")), stored); // reading never rewrites
        QCOMPARE(AccountFixture::validToken(tokens).value(), QStringLiteral("access-2"));
        QCOMPARE(f->service.refreshCount(), 1);
    }

    // The stored tokens are read at their first use, not when the manager is made (a start shows its window
    // first): whatever comes first finds what is stored by then.
    void theStoredTokensAreReadAtTheirFirstUse_data()
    {
        QTest::addColumn<bool>("askedForAValidToken");
        QTest::newRow("a valid token asked for") << true;
        QTest::newRow("the tokens read") << false;
    }

    void theStoredTokensAreReadAtTheirFirstUse()
    {
        QFETCH(bool, askedForAValidToken);
        // Made before signedIn has written anything. A store that read the keychain in its
        // constructor would hold no tokens here, and the comparisons below would fail.
        TokenManager tokens;
        auto stored = signedIn(3600);
        if (askedForAValidToken) {
            const AuthResult<QString> token = AccountFixture::validToken(tokens);
            QVERIFY2(token, "no valid token");
            QCOMPARE(*token, f->service.currentAccessToken());
            QCOMPARE(f->service.refreshCount(), 0);
        }
        // In the row that skips validToken this plain getter is the first use, so it has to load
        // the items itself.
        QCOMPARE(tokens.accessToken(), stored->accessToken());
        QCOMPARE(tokens.refreshToken(), stored->refreshToken());
        QCOMPARE(tokens.expirationDate(), stored->expirationDate());
        QCOMPARE(tokens.refreshTokenExpirationDate(), stored->refreshTokenExpirationDate());
    }

    void reloadsWhatItStored()
    {
        // The half second shows whether the expiry keeps its fraction on the way through the
        // keychain's text.
        auto tokens = signedIn(3600.5);
        TokenManager reloaded;
        QCOMPARE(reloaded.accessToken(), tokens->accessToken());
        QCOMPARE(reloaded.refreshToken(), tokens->refreshToken());
        QCOMPARE(reloaded.expirationDate(), tokens->expirationDate());
        QCOMPARE(reloaded.refreshTokenExpirationDate(), tokens->refreshTokenExpirationDate());
        QCOMPARE(f->item(QStringLiteral("tokenExpiration")), TokenManager::expiryText(nowSeconds() + 3600.5));
    }

    // What a refresh answer does to the sign-in. A 401 is the one row that drops the tokens,
    // because there the service refuses the refresh token itself; the other failures say nothing
    // final about it.
    void refreshAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<AuthError::Kind>("error");
        QTest::addColumn<bool>("tokensKept");

        // A complete answer that would do with status 200. It is used in the 201 row, so that the
        // status alone can be the cause of the failure.
        const QByteArray good = R"({"access_token":"A2","refresh_token":"R2","token_type":"bearer",)"
                                R"("expires_in":3600,"refresh_token_expires_in":86400})";
        // The number is there but quoted: "3600" is not converted, and the whole answer is
        // refused.
        QTest::newRow("expires_in as text")
            << 200
            << QByteArray(R"({"access_token":"A2","refresh_token":"R2","token_type":"bearer",)"
                          R"("expires_in":"3600","refresh_token_expires_in":86400})")
            << AuthError::Kind::invalidResponse << true;
        // One missing lifetime refuses the whole answer; the new access token in it is not used
        // either.
        QTest::newRow("refresh lifetime missing")
            << 200
            << QByteArray(
                   R"({"access_token":"A2","refresh_token":"R2","token_type":"bearer","expires_in":3600})")
            << AuthError::Kind::invalidResponse << true;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << AuthError::Kind::invalidResponse << true;
        QTest::newRow("401 rejects") << 401 << QByteArray(R"({"detail":"expired"})")
                                     << AuthError::Kind::tokenExpired << false;
        QTest::newRow("422 malformed") << 422 << QByteArray("{}") << AuthError::Kind::malformedToken << true;
        QTest::newRow("201 is not 200") << 201 << good << AuthError::Kind::serverError << true;
        QTest::newRow("500") << 500 << QByteArray() << AuthError::Kind::serverError << true;
    }

    void refreshAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(AuthError::Kind, error);
        QFETCH(bool, tokensKept);
        // Takes the place of the service's own refresh answer, and stays for the second call
        // further down.
        f->service.http().route("POST", QStringLiteral("/api/v1/auth/refresh-token"),
                                HttpFake::Response::json(body, status));
        // 60 s is under the limit of 300 s, so the next validToken has to refresh.
        auto tokens = signedIn(60);
        QSignalSpy rejected(tokens.get(), &TokenManager::refreshTokenRejected);
        const QString before = f->item(QStringLiteral("accessToken"));

        const AuthResult<QString> token = AccountFixture::validToken(*tokens);
        QVERIFY(!token.has_value());
        QCOMPARE(token.error().kind(), error);
        // The signal is the store's word to its owner that the sign-in is over, so it must come
        // once for a rejection and not at all for a failure that may pass.
        QCOMPARE(rejected.size(), tokensKept ? 0 : 1);
        QCOMPARE(tokens->refreshToken().has_value(), tokensKept);
        // Items are deleted off the main thread, so their absence is waited for. For kept tokens
        // the check holds at once.
        for (const QString& key :
             {QStringLiteral("accessToken"), QStringLiteral("refreshToken"),
              QStringLiteral("tokenExpiration"), QStringLiteral("refreshTokenExpiration")})
            QTRY_COMPARE(f->hasItem(key), tokensKept);
        if (tokensKept)
            QCOMPARE(f->item(QStringLiteral("accessToken")), before);

        // After a rejection nothing is sent any more; otherwise the next call tries again.
        const AuthResult<QString> again = AccountFixture::validToken(*tokens);
        // Kept tokens are still stale, so the second call sends a second request. After a 401
        // there is no refresh token left, and the second call fails with noRefreshToken before it
        // sends, which leaves the count at 1.
        QCOMPARE(f->service.http().requests(QStringLiteral("/api/v1/auth/refresh-token")).size(),
                 tokensKept ? 2 : 1);
        if (!tokensKept)
            QCOMPARE(again.error().kind(), AuthError::Kind::noRefreshToken);
    }

    void networkFailureKeepsTheSignIn()
    {
        auto tokens = signedIn(60);
        QSignalSpy rejected(tokens.get(), &TokenManager::refreshTokenRejected);
        // A port where nothing listens.
        QTcpServer closed;
        // Listening lets the system choose a free port. Closing it again leaves an address where a
        // connection is refused at once, with no timeout to wait for.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        // Set after the store was made and signed in, so the test relies on the address being
        // looked up for the refresh.
        qputenv("TALVO_ACCOUNT_SERVICE_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(port));

        const AuthResult<QString> token = AccountFixture::validToken(*tokens);
        QVERIFY(!token.has_value());
        // Without an answer nothing is known about the refresh token, so it has to stay in memory
        // and in the keychain, and no rejection may be signalled.
        QCOMPARE(token.error().kind(), AuthError::Kind::transport);
        QCOMPARE(rejected.size(), 0);
        QVERIFY(tokens->refreshToken().has_value());
        QVERIFY(f->hasItem(QStringLiteral("refreshToken")));
    }

    void concurrentCallersShareOneRefresh()
    {
        // 10 s left is stale, so each of the ten calls below needs a refreshed token.
        auto tokens = signedIn(10);
        QObject context;
        QStringList answers;
        // The ten calls are made without a turn of the event loop in between, so the first refresh
        // is still under way when the last caller joins it.
        for (int i = 0; i < 10; ++i)
            tokens->getValidToken(&context, [&](const AuthResult<QString>& r) {
                answers.append(r.value_or(QStringLiteral("error")));
            });
        QTRY_COMPARE(answers.size(), 10);
        QCOMPARE(f->service.refreshCount(), 1);
        QCOMPARE(answers, QStringList(10, QStringLiteral("access-2")));
    }

    void refreshOfTokensSignedOutMeanwhileIsDropped()
    {
        HttpFake::Response slow = HttpFake::Response::json(R"({"detail":"expired"})", 401);
        // Holds the 401 back long enough for the new sign-in to land before it arrives.
        slow.delayMs = 200;
        f->service.http().route("POST", QStringLiteral("/api/v1/auth/refresh-token"), slow);
        auto tokens = signedIn(10);
        QSignalSpy rejected(tokens.get(), &TokenManager::refreshTokenRejected);
        std::optional<AuthResult<QString>> answer;
        QObject context;
        tokens->getValidToken(&context, [&](const AuthResult<QString>& r) { answer = r; });
        // The old refresh token has to be on its way before the tokens change. Otherwise the
        // refresh might start with the new ones, and nothing would be left to drop.
        QVERIFY(f->service.http().waitForRequests(1));
        // A new sign-in lands while the old refresh token's rejection is on its way.
        tokens->setTokens(QStringLiteral("new-access"), QStringLiteral("new-refresh"), 3600, 86400);

        QTRY_VERIFY(answer.has_value());
        // The caller gets the new sign-in's token, not the error. The 401 was about the old
        // refresh token, and acting on it would sign the person out of the new sign-in.
        QCOMPARE(answer->value(), QStringLiteral("new-access"));
        QCOMPARE(rejected.size(), 0);
        QTRY_COMPARE(f->item(QStringLiteral("refreshToken")), QStringLiteral("new-refresh"));
    }

    // The keyring's unlock question is open for as long as the person leaves it: the stored sign-in is read
    // off the main thread, which goes on turning meanwhile, and a refusal is asked once, not for each item.
    void aLockedKeyringIsAskedOnceWhileTheMainThreadTurns_data()
    {
        QTest::addColumn<bool>("unlock");
        QTest::newRow("unlocked") << true;
        QTest::newRow("refused") << false;
    }

    void aLockedKeyringIsAskedOnceWhileTheMainThreadTurns()
    {
        QFETCH(bool, unlock);
        // signedIn writes to the fixture's keychain. The items are then copied into the locked
        // keyring, which is shared before the store under test is made.
        auto stored = signedIn(3600);
        LockedKeychain keyring;
        for (const QString& key : TokenManager::storedKeys())
            keyring.store(key, f->item(key));
        Keychain::setShared(&keyring);
        TokenManager tokens;
        std::optional<AuthResult<QString>> answer;
        QObject context;
        // Asked with a callback, because AccountFixture::validToken returns the result itself and
        // so could not come back before the question is answered.
        tokens.getValidToken(&context, [&](const AuthResult<QString>& r) { answer = r; });

        // The timer ticks while the main thread's event loop turns. A keychain read on that thread
        // would hold it up, and the count would stand still.
        int beats = 0;
        QTimer heartbeat;
        heartbeat.setInterval(10);
        connect(&heartbeat, &QTimer::timeout, this, [&beats] { ++beats; });
        heartbeat.start();
        QTRY_VERIFY(keyring.asking());
        const int beatsWhenAsked = beats;
        // Five more ticks at 10 ms have to come after the question appeared. The two checks below
        // make sure that it was still open when they did.
        QTRY_VERIFY(beats >= beatsWhenAsked + 5);
        QVERIFY(keyring.asking());
        QVERIFY(!answer.has_value());

        keyring.answer(unlock);
        QTRY_VERIFY(answer.has_value());
        QVERIFY(!keyring.calledOnMainThread());
        if (unlock) {
            QCOMPARE(answer->value(), stored->accessToken().value());
            // One read for each of the four stored items. After a refusal the count stops at 1:
            // going on would put the question again for the next item.
            QCOMPARE(keyring.reads(), 4);
        } else {
            QCOMPARE(answer->error().kind(), AuthError::Kind::keychainError);
            // AuthError carries the keychain's code negated: the same refusal shows as
            // keychainError(-4) in the log line of a refused write.
            QCOMPARE(answer->error().code(), -int(KeychainError::locked));
            QCOMPARE(keyring.reads(), 1);
            // What needs the tokens later hears that the keyring is locked, in words the person reads in a
            // cloud answer, and nobody is asked again.
            const AuthResult<QString> later = AccountFixture::validToken(tokens);
            QCOMPARE(later.error().code(), -int(KeychainError::locked));
            QCOMPARE(
                AccountRequestAuthorizer::errorOf(later.error()).message,
                QStringLiteral("The keyring is locked, so Talvo cannot use your sign-in. Restart Talvo to "
                               "be asked to unlock it, or sign in again."));
            // Still 1 after another call: the store remembers the refusal and does not go back to
            // the keyring.
            QCOMPARE(keyring.reads(), 1);
        }
        // An unread sign-in must not be taken for an expired one, so neither row sends a refresh.
        QCOMPARE(f->service.refreshCount(), 0);
        // The shared keychain points at a local of this function and has to point elsewhere before
        // that local is destroyed.
        Keychain::setShared(&f->keychain);
    }

    // A sign-in or sign-out that meets a locked keyring: the tokens change in memory at once, the keychain is
    // written off the main thread, which goes on turning while the question is open, and what is handed to
    // the keychain afterwards (a sign-out after a sign-in, a read after a write) comes after it.
    void writesWaitForALockedKeyringWhileTheMainThreadTurns_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("unlock");
        QTest::addColumn<QString>("storedAccessToken");
        const QStringList signIn{QStringLiteral("sign in")};
        const QStringList signOut{QStringLiteral("sign out")};
        QTest::newRow("sign-in") << signIn << true << QStringLiteral("new-access");
        // A sign-out asks no locked keyring to unlock: the tokens stay there, for a later start to delete.
        QTest::newRow("sign-out") << signOut << true << QStringLiteral("old-access");
        // The sign-in's question is answered yes, so the keyring is open when the deletion queued
        // behind it runs, and the item ends up empty.
        QTest::newRow("sign-out right after a sign-in") << signIn + signOut << true << QString();
        // The sign-out comes first, finds the keyring locked and leaves the old items. The sign-in
        // then asks and overwrites them.
        QTest::newRow("sign-in right after a sign-out")
            << signOut + signIn << true << QStringLiteral("new-access");
        QTest::newRow("sign-in, question refused") << signIn << false << QStringLiteral("old-access");
        QTest::newRow("sign-out, question refused") << signOut << false << QStringLiteral("old-access");
    }

    void writesWaitForALockedKeyringWhileTheMainThreadTurns()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, unlock);
        QFETCH(QString, storedAccessToken);
        LockedKeychain keyring;
        keyring.store(QStringLiteral("accessToken"), QStringLiteral("old-access"));
        keyring.store(QStringLiteral("refreshToken"), QStringLiteral("old-refresh"));
        Keychain::setShared(&keyring);
        // Runs on an early return from a failed check too. It is declared after the keyring and
        // before the store, so the store goes first, then the pointer is put back, then the
        // keyring is destroyed.
        const auto restoreKeychain = qScopeGuard([this] { Keychain::setShared(&f->keychain); });
        TokenManager tokens;
        LogCapture log;

        int beats = 0;
        QTimer heartbeat;
        heartbeat.setInterval(10);
        connect(&heartbeat, &QTimer::timeout, this, [&beats] { ++beats; });
        heartbeat.start();
        for (const QString& step : std::as_const(steps)) {
            if (step == QStringLiteral("sign in"))
                tokens.setTokens(QStringLiteral("new-access"), QStringLiteral("new-refresh"), 3600, 86400);
            else
                tokens.clearTokens();
        }
        // Handed to the keychain after the writes, while the question is open.
        std::optional<Result<QString>> readAfter;
        // In the rows with a sign-out alone this read is what makes the keyring ask, since the
        // deletion does not; without it the wait for the question would time out.
        tokens.keychain().run([&readAfter] {
            Result<QString> value =
                Keychain::shared().load(QStringLiteral("com.talvo.app"), QStringLiteral("accessToken"));
            return KeychainWorker::Answer([&readAfter, value] { readAfter = value; });
        });
        QTRY_VERIFY(keyring.asking());
        const int beatsWhenAsked = beats;
        QTRY_VERIFY(beats >= beatsWhenAsked + 5);
        QVERIFY(keyring.asking());
        // Memory has the last step's tokens meanwhile.
        const bool signedIn = steps.last() == QStringLiteral("sign in");
        QCOMPARE(tokens.accessToken(), signedIn ? std::optional(QStringLiteral("new-access")) : std::nullopt);

        keyring.answer(unlock);
        QTRY_VERIFY(readAfter.has_value());
        QVERIFY(!keyring.calledOnMainThread());
        QCOMPARE(keyring.stored(QStringLiteral("accessToken")), storedAccessToken);
        if (unlock) {
            QCOMPARE(readAfter->value_or(QString()), storedAccessToken);
            // Both tokens must tell the same story: new after a sign-in, gone after a sign-out
            // that could delete, old where the sign-out was left undone.
            QCOMPARE(keyring.stored(QStringLiteral("refreshToken")),
                     signedIn ? QStringLiteral("new-refresh")
                              : (storedAccessToken.isEmpty() ? QString() : QStringLiteral("old-refresh")));
        } else {
            // The read queued behind the refused question fails as locked too. The keychain's own
            // error holds the code as a positive number.
            QCOMPARE(readAfter->error().code, int(KeychainError::locked));
            if (signedIn)
                QTRY_VERIFY(
                    log.contains(QStringLiteral("❌ Failed to save tokens to keychain: keychainError(-4)")));
        }
        // Holds for both answers, as the sign-out had already passed the locked keyring when the
        // read asked. It must not report the tokens as cleared while they are still stored.
        if (steps == QStringList{QStringLiteral("sign out")}) {
            QTRY_VERIFY(log.contains(
                QStringLiteral("🔒 The keyring is locked: the tokens stay in it until a later start")));
            QVERIFY(!log.contains(QStringLiteral("✅ All tokens cleared")));
        }
        // The session goes on with the last step's tokens, whatever the keychain did.
        const AuthResult<QString> token = AccountFixture::validToken(tokens);
        // After a sign-out the old tokens may still lie in the keyring, and they must not be
        // loaded back into this session.
        if (signedIn)
            QCOMPARE(token.value(), QStringLiteral("new-access"));
        else
            QCOMPARE(token.error().kind(), AuthError::Kind::noRefreshToken);
    }

    void noRefreshTokenFailsWithoutSending()
    {
        TokenManager tokens;
        // The access token has an hour left, yet the call must fail: a missing refresh token
        // counts before freshness does.
        tokens.setTokens(QStringLiteral("fresh"), std::nullopt, 3600, std::nullopt);
        const AuthResult<QString> token = AccountFixture::validToken(tokens);
        QCOMPARE(token.error().kind(), AuthError::Kind::noRefreshToken);
        QCOMPARE(f->service.http().requestCount(), 0);
    }

    void failedWriteLeavesThePreviousCompleteSet()
    {
        auto tokens = signedIn(3600);
        const QStringList keys{QStringLiteral("accessToken"), QStringLiteral("refreshToken"),
                               QStringLiteral("tokenExpiration"), QStringLiteral("refreshTokenExpiration")};
        QStringList before;
        for (const QString& key : keys)
            before.append(f->item(key));

        // Filled with the present items before a refusal is set, since the item to be refused
        // could not be saved afterwards.
        RefusingKeychain refusing;
        for (const QString& key : keys)
            QVERIFY(refusing.save(QStringLiteral("com.talvo.app"), key, f->item(key)));
        // The expiry comes after the access and refresh token in the order of writing, so the
        // failure strikes when those two have already been replaced.
        refusing.refused = QStringLiteral("tokenExpiration");
        Keychain::setShared(&refusing);
        LogCapture log;
        tokens->setTokens(QStringLiteral("A2"), QStringLiteral("R2"), 7200, 90000);

        // The keychain's own line names the item and its status; the token store's line follows it, once the
        // items written are put back.
        QTRY_VERIFY(log.contains(QStringLiteral("❌ Failed to save tokens to keychain: keychainError(-3)")));
        QVERIFY(
            log.lines(QStringLiteral("talvo.AuthUtils"))
                .contains(QStringLiteral("❌ Failed to save to keychain: tokenExpiration with status: -3")));
        // Without the putting back, the keychain would pair "A2" and "R2" with the expiry of the
        // earlier tokens, and the next start would read that mixture.
        for (qsizetype i = 0; i < keys.size(); ++i)
            QCOMPARE(refusing.load(QStringLiteral("com.talvo.app"), keys[i]).value(), before[i]);
        // Memory keeps the new values for this run.
        QCOMPARE(tokens->accessToken(), QStringLiteral("A2"));
        Keychain::setShared(&f->keychain);
    }

    // A write that fails part-way puts back the earlier values it read. An item whose earlier value could not
    // be read is unknown, not absent: it is never deleted, and keeps the new value.
    void anItemThatCouldNotBeReadIsNotDeletedByAFailedWrite_data()
    {
        // Just the two items written ahead of the refused expiry are tried, as they are the ones
        // already replaced when the write fails.
        QTest::addColumn<QString>("unreadable");
        QTest::addColumn<QString>("newValue");
        QTest::newRow("access token") << QStringLiteral("accessToken") << QStringLiteral("A2");
        QTest::newRow("refresh token") << QStringLiteral("refreshToken") << QStringLiteral("R2");
    }
    void anItemThatCouldNotBeReadIsNotDeletedByAFailedWrite()
    {
        QFETCH(QString, unreadable);
        QFETCH(QString, newValue);
        auto tokens = signedIn(3600);
        const QStringList keys{QStringLiteral("accessToken"), QStringLiteral("refreshToken"),
                               QStringLiteral("tokenExpiration"), QStringLiteral("refreshTokenExpiration")};
        RefusingKeychain refusing;
        for (const QString& key : keys)
            QVERIFY(refusing.save(QStringLiteral("com.talvo.app"), key, f->item(key)));
        refusing.refused = QStringLiteral("tokenExpiration");
        refusing.unreadable = unreadable;
        Keychain::setShared(&refusing);
        const auto restoreKeychain = qScopeGuard([this] { Keychain::setShared(&f->keychain); });
        LogCapture log;
        tokens->setTokens(QStringLiteral("A2"), QStringLiteral("R2"), 7200, 90000);

        QTRY_VERIFY(log.contains(QStringLiteral("❌ Failed to save tokens to keychain: keychainError(-3)")));
        // Looked up with stored(), because load is made to fail for this very item.
        QCOMPARE(refusing.stored(unreadable), std::optional<QString>(newValue));
        // The fixture's keychain was not written to by this setTokens, so it still holds the
        // earlier values to compare with.
        for (const QString& key : keys) {
            if (key != unreadable)
                QCOMPARE(refusing.stored(key), std::optional<QString>(f->item(key)));
        }
    }

    void clearRemovesTheFourItems()
    {
        auto tokens = signedIn();
        // A fifth item beside the four tokens: the count has to fall from 5 to 1, so clearing by
        // key must leave this one alone.
        QVERIFY(f->keychain.save(QStringLiteral("com.talvo.app"), QStringLiteral("userId"),
                                 QStringLiteral("42")));
        tokens->clearTokens();
        QTRY_COMPARE(f->keychain.count(), 1); // the user id belongs to the sign-in manager
        QVERIFY(!tokens->accessToken() && !tokens->refreshToken() && !tokens->expirationDate());
    }

    void secretsNeverReachTheLog()
    {
        // Capturing starts ahead of the sign-in, and a lifetime of 10 s forces a refresh, so the
        // lines about both pairs of tokens are searched.
        LogCapture log;
        auto tokens = signedIn(10);
        QVERIFY(AccountFixture::validToken(*tokens).has_value());
        TokenManager reloaded;
        // The service's tokens and key are distinctive, so their first characters show a leak in part.
        const QStringList secrets{f->service.grant().accessToken.left(7),
                                  f->service.grant().refreshToken.left(7), f->service.apiKey().left(12),
                                  QStringLiteral("access-2"), QStringLiteral("refresh-2")};
        for (const QString& line : log.lines())
            for (const QString& secret : secrets)
                QVERIFY2(!line.contains(secret), qPrintable(line));
    }

    // Talvo quits while the keyring asks about a sign-in's tokens, and the question stays open: the token
    // store goes without waiting for the answer.
    void aQuitDoesNotWaitForTheKeyringsQuestion()
    {
        // Never answered and never destroyed: the write waiting for it is left behind with it.
        static LockedKeychain* const keyring = new LockedKeychain(true);
        Keychain::setShared(keyring);
        const auto restoreKeychain = qScopeGuard([this] { Keychain::setShared(&f->keychain); });
        auto tokens = std::make_unique<TokenManager>();
        tokens->setTokens(QStringLiteral("new-access"), QStringLiteral("new-refresh"), 3600, 86400);
        QTRY_VERIFY(keyring->asking());

        // A quit() called before exec() has no effect, so it is queued for the first turn of the
        // loop. The loop then starts and ends as in a real quit.
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        QCoreApplication::exec();
        // If the destructor waited for the pending write, the test would hang here, since nobody
        // answers.
        tokens.reset();
        // The open question shows that the store went without an answer, not after one.
        QVERIFY(keyring->asking());
    }

    void expiryText_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        // A whole number keeps its ".0", so the stored text has a decimal point in this case too.
        QTest::newRow("whole") << 1767261600.0 << QStringLiteral("1767261600.0");
        QTest::newRow("quarter") << 1700003600.25 << QStringLiteral("1700003600.25");
        // The fraction .1 has no exact binary form: with 17 digits this value would read
        // 1767258000.0999999. The text has to be the shortest one that parses back to the same
        // double.
        QTest::newRow("shortest round trip") << 1767258000.1 << QStringLiteral("1767258000.1");
        QTest::newRow("zero") << 0.0 << QStringLiteral("0.0");
    }

    void expiryText()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(TokenManager::expiryText(seconds), text);
        // QCOMPARE takes doubles as equal within about one part in 10^12, roughly 0.002 s at this
        // size. The exact digits are covered by the text comparison before it.
        QCOMPARE(TokenManager::parseExpiry(text), seconds);
    }
};

// Needs no display but does give the tests a QCoreApplication, whose event loop carries the
// loopback requests, the timers and the QTRY waits.
QTEST_GUILESS_MAIN(TokenManagerTest)
#include "tst_tokenmanager.moc"
