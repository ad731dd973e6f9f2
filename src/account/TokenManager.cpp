/*
 * Keeps one user's token state in memory and carries it to and from the keychain and the refresh
 * endpoint. A request first passes readyFor, which moves it to the owning thread and behind the
 * first keychain read; it is then answered from memory or joins the single refresh. Keychain work
 * runs as static functions on the worker, and its results come back as answers that touch the
 * members on the owning thread. m_reading decides whether a finished reading may still fill the
 * memory, and m_generation whether a late answer still belongs to the current tokens. Every change
 * therefore updates memory and both marks first and queues its keychain work afterwards.
 */
#include "account/TokenManager.h"

#include "account/AccountConfiguration.h"
#include "account/AuthUtils.h"
#include "keychain/Keychain.h"
#include "log/Log.h"
#include "scheduler/Scheduler.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

#include <charconv>
#include <cmath>

TALVO_LOGGING_CATEGORY(lcTokenManager, "TokenManager")

namespace {

void say(const QString& line)
{
    Log::console(lcTokenManager(), line);
}

// What a valid token asked for while the keyring stays locked fails with, in words for the person.
AuthError lockedKeyring()
{
    return AuthError(AuthError::Kind::keychainError, -int(KeychainError::locked),
                     QCoreApplication::translate(
                         "TokenManager", "The keyring is locked, so Talvo cannot use your sign-in. "
                                         "Restart Talvo to be asked to unlock it, or sign in again."));
}

QString presence(const std::optional<QString>& token)
{
    // Never the token itself, not even in part.
    return token ? QStringLiteral("present (%1 characters)").arg(token->size()) : QStringLiteral("nil");
}

// The decoded answer of the refresh endpoint; both lifetimes are seconds counted from now, not
// instants. token_type must be present for the answer to be accepted, though setTokens takes no
// type.
struct RefreshTokenResponse
{
    QString access_token;
    QString refresh_token;
    QString token_type;
    qint64 expires_in = 0;
    qint64 refresh_token_expires_in = 0;
};

std::optional<qint64> integerMember(const QJsonObject& object, const QString& name)
{
    const QJsonValue value = object.value(name);
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The bound lies just below 2^53 (about 9.007e15), up to which a double holds every whole
    // number exactly. It also keeps the cast below in range, since casting a double too large for
    // qint64 is undefined.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9.0e15)
        return std::nullopt;
    return qint64(number);
}

// All or nothing: one missing or mistyped member refuses the whole answer, so setTokens is not
// called with half a set. `why` is written only on failure and names the member or the parse
// error, not a token value, because the caller logs it.
AuthResult<RefreshTokenResponse> decodeRefreshResponse(const QByteArray& body, QString* why)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *why = parseError.error != QJsonParseError::NoError
                   ? parseError.errorString()
                   : QStringLiteral("the answer is not a JSON object");
        return std::unexpected(AuthError(AuthError::Kind::invalidResponse));
    }
    const QJsonObject object = document.object();
    RefreshTokenResponse response;
    const auto text = [&](const QString& name, QString& into) {
        const QJsonValue value = object.value(name);
        if (!value.isString()) {
            *why = QStringLiteral("\"%1\" is missing or not a string").arg(name);
            return false;
        }
        into = value.toString();
        return true;
    };
    // The || stops at the first member that fails, so `why` keeps the name of that one.
    if (!text(QStringLiteral("access_token"), response.access_token) ||
        !text(QStringLiteral("refresh_token"), response.refresh_token) ||
        !text(QStringLiteral("token_type"), response.token_type))
        return std::unexpected(AuthError(AuthError::Kind::invalidResponse));
    // The pairs are temporaries, but each carries a pointer into `response`, so writing through
    // `into` fills the real member.
    for (const auto& [name, into] :
         {std::pair{QStringLiteral("expires_in"), &response.expires_in},
          std::pair{QStringLiteral("refresh_token_expires_in"), &response.refresh_token_expires_in}}) {
        const std::optional<qint64> number = integerMember(object, name);
        if (!number) {
            *why = QStringLiteral("\"%1\" is missing or not an integer").arg(name);
            return std::unexpected(AuthError(AuthError::Kind::invalidResponse));
        }
        *into = *number;
    }
    return response;
}

} // namespace

// A network manager passed in stays the caller's; one made here is a child and goes with this
// object. Nothing is read from the keychain yet.
TokenManager::TokenManager(QNetworkAccessManager* network, QObject* parent)
    : QObject(parent)
    , m_network(network ? network : new QNetworkAccessManager(this))
    , m_keychain(new KeychainWorker(this))
{
    say(QStringLiteral("🔐 Initializing TokenManager"));
}

TokenManager::~TokenManager()
{
    if (m_refreshReply) {
        // abort() emits finished at once. Without disconnecting first, onRefreshFinished would run
        // on an object being destroyed and could start another request. Callers still waiting for
        // the refresh are dropped without an answer.
        m_refreshReply->disconnect(this);
        m_refreshReply->abort();
    }
}

QDateTime TokenManager::now() const
{
    return Scheduler::shared().now();
}

// to_chars without a precision writes the shortest digits that read back as the same double,
// whatever the locale. 1700000000 becomes "1700000000.0" and 1700000000.25 stays as it is. A value
// whose fixed form does not fit the buffer gives an empty text, which parseExpiry reads as none.
QString TokenManager::expiryText(double secondsSince1970)
{
    if (!std::isfinite(secondsSince1970))
        return {};
    char buffer[128];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, secondsSince1970, std::chars_format::fixed);
    if (error != std::errc())
        return {};
    QString text = QString::fromLatin1(buffer, end - buffer);
    if (!text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

std::optional<double> TokenManager::parseExpiry(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return std::nullopt;
    double value = 0;
    const char* first = bytes.constData();
    const char* last = first + bytes.size();
    // from_chars skips no leading space and stops at the first character it cannot use, so `end !=
    // last` refuses "1700000000.0 " or "12abc". It does accept "inf" and "nan", hence the separate
    // test for a finite value.
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (error != std::errc() || end != last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// An absent item and one whose text does not parse are treated alike: both log `missingLine` and
// give none. For the access token, no expiry makes getValidToken refresh instead of trusting a
// token of unknown age.
std::optional<QDateTime> TokenManager::adoptExpiry(const std::optional<QString>& stored,
                                                   const QString& foundLine, const QString& missingLine)
{
    const std::optional<double> seconds = stored ? parseExpiry(*stored) : std::nullopt;
    if (!seconds) {
        say(missingLine);
        return std::nullopt;
    }
    // Seconds with a fraction become whole milliseconds by rounding: 1700000000.1234 gives
    // 1700000000123.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(*seconds * 1000.0)), Qt::UTC);
    say(foundLine + date.toString(Qt::ISODateWithMs));
    return date;
}

// The stored tokens change on the thread that owns this object only (the main thread): the sign-in and
// sign-out that call these run there, and a worker that waited here for the main thread could deadlock it.
void TokenManager::assertOwnThread(const char* where) const
{
    // The assertion vanishes in builds without Qt's debug checks, which would leave `where`
    // unused; the next line keeps the compiler quiet there.
    Q_ASSERT_X(QThread::currentThread() == thread(), where, "called off the token manager's thread");
    Q_UNUSED(where)
}

std::optional<QString> TokenManager::accessToken()
{
    loadTokensOnFirstUse();
    return m_accessToken;
}

std::optional<QString> TokenManager::refreshToken()
{
    loadTokensOnFirstUse();
    return m_refreshToken;
}

std::optional<QDateTime> TokenManager::expirationDate()
{
    loadTokensOnFirstUse();
    return m_expirationDate;
}

std::optional<QDateTime> TokenManager::refreshTokenExpirationDate()
{
    loadTokensOnFirstUse();
    return m_refreshTokenExpirationDate;
}

void TokenManager::loadTokensOnFirstUse()
{
    // This also reads when a worker's reading is under way, because the caller needs the value
    // now. The reading that ends first is adopted; the other then finds Reading::done and changes
    // nothing.
    if (m_reading != Reading::done)
        loadTokens();
}

void TokenManager::loadTokens()
{
    assertOwnThread("loadTokens");
    say(QStringLiteral("📂 Loading tokens from keychain..."));
    // Once the tokens have been read, set or cleared, adopt discards what is read here, so a
    // repeated call does not bring old values back.
    adopt(readStored());
}

// Runs on the keychain worker or the owning thread, so it is static and touches no member. An item
// that is absent or unreadable for a reason other than a lock just stays empty, and the others are
// still read.
TokenManager::StoredTokens TokenManager::readStored()
{
    StoredTokens stored;
    const QString service = AuthUtils::serviceName();
    for (const auto& [key, into] :
         {std::pair{accessTokenKey, &stored.accessToken}, std::pair{refreshTokenKey, &stored.refreshToken},
          std::pair{expirationKey, &stored.expiration},
          std::pair{refreshTokenExpirationKey, &stored.refreshTokenExpiration}}) {
        const Result<QString> value = Keychain::shared().load(service, key);
        // A refused unlock question is not asked again for each of the other items.
        if (!value && value.error().code == int(KeychainError::locked)) {
            // Values read before the lock was met are dropped too. If the access token was read
            // and the refresh token was locked, the result is no tokens and `locked`, not half a
            // sign-in.
            stored = StoredTokens{};
            stored.locked = true;
            return stored;
        }
        if (value)
            *into = *value;
    }
    return stored;
}

void TokenManager::adopt(const StoredTokens& stored)
{
    // Both exchanges come before anything else runs, so a continuation that asks for tokens again
    // finds the reading done and is not added to the list being walked.
    const bool readBefore = std::exchange(m_reading, Reading::done) == Reading::done;
    const QList<std::function<void()>> next = std::exchange(m_afterReading, {});
    // Tokens set or cleared while the reading was under way are newer than what it read.
    if (!readBefore) {
        m_keyringLocked = stored.locked;
        if (stored.locked)
            Log::warning(
                lcTokenManager(),
                QStringLiteral("🔒 The keyring is locked: the stored sign-in stays unread until Talvo "
                               "starts again"));
        m_storedDigests.clear();
        for (const auto& [key, value] :
             {std::pair{accessTokenKey, stored.accessToken}, std::pair{refreshTokenKey, stored.refreshToken},
              std::pair{expirationKey, stored.expiration},
              std::pair{refreshTokenExpirationKey, stored.refreshTokenExpiration}})
            if (value)
                m_storedDigests.insert(key, tokenDigest(*value));
        m_accessToken = stored.accessToken;
        say(QStringLiteral("🔑 Access token: ") + presence(m_accessToken));
        m_refreshToken = stored.refreshToken;
        say(QStringLiteral("🔄 Refresh token: ") + presence(m_refreshToken));
        if (auto date = adoptExpiry(stored.expiration, QStringLiteral("📅 Expiration date: "),
                                    QStringLiteral("⚠️ No expiration date found in keychain"))) {
            m_expirationDate = date;
            // Negative when the stored token has already expired; getValidToken then refreshes it.
            say(QStringLiteral("⏰ Time until expiration: %1 seconds").arg(now().secsTo(*date)));
        }
        if (auto date = adoptExpiry(
                stored.refreshTokenExpiration, QStringLiteral("📅 Refresh token expiration date: "),
                QStringLiteral("⚠️ No refresh token expiration date found in keychain")))
            m_refreshTokenExpirationDate = date;
        if (!m_accessToken)
            say(QStringLiteral("⚠️ No access token found in keychain"));
        if (!m_refreshToken)
            say(QStringLiteral("⚠️ No refresh token found in keychain"));
        ++m_generation;
    }
    // These run even when the values read were discarded, since their callers still wait; they
    // repeat their request against whatever tokens are current now.
    for (const std::function<void()>& then : next)
        then();
}

// On false the caller must return at once, because `again` makes the whole request anew later.
// From another thread it is first queued to this object's thread, where it passes through here a
// second time and may then wait for the reading.
bool TokenManager::readyFor(QObject* context, std::function<void()> again)
{
    const bool ownThread = QThread::currentThread() == thread();
    // The thread is tested first so that m_reading is not looked at from another thread.
    if (ownThread && m_reading == Reading::done)
        return true;
    // `hasContext` is needed because a null QPointer alone cannot tell a request made without a
    // context from one whose context has since been destroyed.
    auto later = [context = QPointer<QObject>(context), hasContext = context != nullptr,
                  again = std::move(again)] {
        if (hasContext && !context)
            return;
        again();
    };
    if (ownThread)
        whenRead(std::move(later));
    else
        QMetaObject::invokeMethod(this, std::move(later), Qt::QueuedConnection);
    return false;
}

void TokenManager::whenRead(std::function<void()> next)
{
    if (m_reading == Reading::done) {
        next();
        return;
    }
    // The continuation is queued before the state is looked at: the first caller starts the
    // reading and later ones only join the list, so one worker reading serves them all.
    m_afterReading.append(std::move(next));
    if (m_reading == Reading::underWay)
        return;
    m_reading = Reading::underWay;
    say(QStringLiteral("📂 Loading tokens from keychain..."));
    // The worker's part only reads. adopt changes members, so it is left to the returned answer.
    m_keychain->run([this] {
        const StoredTokens stored = readStored();
        return KeychainWorker::Answer([this, stored] { adopt(stored); });
    });
}

void TokenManager::setTokens(const QString& accessToken, const std::optional<QString>& refreshToken,
                             double lifetime, std::optional<double> refreshLifetime)
{
    assertOwnThread("setTokens");
    say(QStringLiteral("💾 Setting new tokens..."));
    say(QStringLiteral("Access token length: %1").arg(accessToken.size()));
    say(QStringLiteral("Refresh token provided: %1")
            .arg(refreshToken ? QStringLiteral("yes") : QStringLiteral("no")));
    say(QStringLiteral("Access token lifetime: %1 seconds").arg(lifetime));

    // These tokens are newer than any stored: a reading not begun or under way is not adopted. Only a stored
    // refresh token's expiry, kept when none is given, is still read (below).
    const bool storedUnread = std::exchange(m_reading, Reading::done) != Reading::done;
    // The bump makes the answer of a refresh sent with earlier tokens stale. The copy lets the
    // keychain answer below tell whether another change came after this one.
    const quint64 generation = ++m_generation;
    const double nowSeconds = double(now().toMSecsSinceEpoch()) / 1000.0;
    // With the clock at 1700000000.25 and a lifetime of 3600, the expiry is 1700003600.25: memory
    // holds 1700003600250 milliseconds and the keychain the text "1700003600.25".
    const double expiry = nowSeconds + lifetime;
    m_accessToken = accessToken;
    m_refreshToken = refreshToken;
    m_expirationDate = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(expiry * 1000.0)), Qt::UTC);

    // The items to write, in order. A refresh token without its expiry, or an access token without its
    // expiry, must never be left behind: on a failure the items already written get their earlier values
    // back.
    QList<std::pair<QString, QString>> writes;
    // Without a refresh lifetime the expiry already in memory and its keychain item both stay as
    // they are.
    if (refreshLifetime) {
        const double refreshExpiry = nowSeconds + *refreshLifetime;
        m_refreshTokenExpirationDate =
            QDateTime::fromMSecsSinceEpoch(qint64(std::llround(refreshExpiry * 1000.0)), Qt::UTC);
        writes.append({refreshTokenExpirationKey, expiryText(refreshExpiry)});
    }
    writes.append({accessTokenKey, accessToken});
    if (refreshToken)
        writes.append({refreshTokenKey, *refreshToken});
    else
        say(QStringLiteral("⚠️ No refresh token provided"));
    writes.append({expirationKey, expiryText(expiry)});
    // Recorded before the worker has written, so heldDigests knows the new values at once. Keys
    // not written here keep their digests, because their items are left alone.
    for (const auto& [key, value] : std::as_const(writes))
        m_storedDigests.insert(key, tokenDigest(value));

    // Written on the keychain worker, after every earlier keychain call of this store: the tokens serve this
    // session from memory meanwhile, and whatever the keychain does with them (a locked keyring's question
    // left open, a refusal, a quit before the answer) the session keeps them.
    const bool readStoredRefreshExpiry = storedUnread && !refreshLifetime;
    // Everything the worker needs is captured by value; `this` is only passed on to the answer,
    // since members may not be touched on the worker.
    m_keychain->run([this, writes, readStoredRefreshExpiry, generation] {
        const std::optional<QString> storedRefreshExpiry =
            readStoredRefreshExpiry ? AuthUtils::loadFromKeychain(refreshTokenExpirationKey) : std::nullopt;
        const WriteOutcome outcome = writeStored(writes);
        return KeychainWorker::Answer([this, outcome, storedRefreshExpiry, generation] {
            for (const QString& line : outcome.lines)
                say(line);
            if (outcome.failure)
                Log::warning(lcTokenManager(),
                             QStringLiteral("❌ Failed to save tokens to keychain: ") + *outcome.failure);
            // A sign-out or newer sign-in may have come while the worker was busy. Without this
            // test the expiry of a refresh token that is gone would be put back into memory.
            if (storedRefreshExpiry && generation == m_generation) {
                m_storedDigests.insert(refreshTokenExpirationKey, tokenDigest(*storedRefreshExpiry));
                m_refreshTokenExpirationDate =
                    adoptExpiry(storedRefreshExpiry, QStringLiteral("📅 Refresh token expiration date: "),
                                QStringLiteral("⚠️ No refresh token expiration date found in keychain"));
            }
        });
    });
}

// Remembers each item's earlier value just before overwriting it and undoes the writes in reverse
// order on a failure. If the third of four writes fails, the second item is put back, then the
// first; the third is not in `previous` and the fourth was not reached. Log lines are collected
// for the owning thread to print.
TokenManager::WriteOutcome TokenManager::writeStored(const QList<std::pair<QString, QString>>& writes)
{
    WriteOutcome outcome;
    // Per item written, its earlier value: none when there was no item, an error when it could not be read.
    QList<std::pair<QString, Result<std::optional<QString>>>> previous;
    for (const auto& [key, value] : writes) {
        // Three cases must stay apart for the undo: a value to put back, no item (delete the new
        // one), and an error (earlier value unknown, leave the item).
        Result<std::optional<QString>> before;
        if (const Result<QString> read = Keychain::shared().load(AuthUtils::serviceName(), key))
            before = std::optional<QString>(*read);
        else if (read.error().code == int(KeychainError::notFound))
            before = std::optional<QString>();
        else
            before = std::unexpected(read.error());
        const AuthResult<void> saved = AuthUtils::saveToKeychain(key, value);
        if (!saved) {
            for (auto it = previous.crbegin(); it != previous.crend(); ++it) {
                // The outer test asks whether the earlier state is known, the next whether there
                // was an item at all; only after both does `**` reach the text.
                if (!it->second) {
                    // An earlier value that could not be read is unknown, not absent: it cannot be put
                    // back, and the item is not deleted for it; it keeps the new value.
                    outcome.lines.append(
                        QStringLiteral("⚠️ %1 keeps the new value: its earlier one could not be read")
                            .arg(it->first));
                } else if (*it->second) {
                    (void)AuthUtils::saveToKeychain(it->first, **it->second);
                } else {
                    AuthUtils::deleteFromKeychain(it->first);
                }
            }
            outcome.failure = saved.error().description();
            return outcome;
        }
        // Added only after the save succeeded, so the undo touches just the items this call
        // changed.
        previous.append({key, before});
        if (key == accessTokenKey)
            outcome.lines.append(QStringLiteral("✅ Saved access token to keychain"));
        else if (key == refreshTokenKey)
            outcome.lines.append(QStringLiteral("✅ Saved refresh token to keychain"));
        else if (key == expirationKey)
            outcome.lines.append(QStringLiteral("✅ Saved expiration date to keychain"));
    }
    return outcome;
}

// The same text gives the same 64 lowercase hex characters, so values can be compared without
// keeping them. The expiry texts are digested this way too.
QString TokenManager::tokenDigest(const QString& token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QHash<QString, QString> TokenManager::heldDigests() const
{
    // m_storedDigests is filled when a reading is adopted or tokens are set, so before that, also
    // while a reading is under way, only the values read ahead can answer.
    if (m_reading == Reading::done)
        return m_storedDigests;
    // The start read the stored sign-in ahead and the session runs on it, though nothing has used it yet.
    QHash<QString, QString> digests;
    for (const QString& key : storedKeys())
        if (const std::optional<QString> readAhead =
                Keychain::shared().readAheadValue(AuthUtils::serviceName(), key))
            digests.insert(key, tokenDigest(*readAhead));
    return digests;
}

// Marking the reading done keeps one still under way from being adopted and stops the getters from
// reading the keychain again. Requests queued behind such a reading are not lost: adopt still runs
// them, and they find no refresh token. With the lock flag cleared they fail as signed out, not as
// locked.
void TokenManager::forgetTokensInMemory()
{
    // Whatever reading or refresh is still under way answers for tokens that are gone.
    m_reading = Reading::done;
    m_keyringLocked = false;
    ++m_generation;
    m_accessToken.reset();
    m_refreshToken.reset();
    m_expirationDate.reset();
    m_refreshTokenExpirationDate.reset();
    m_storedDigests.clear();
}

void TokenManager::clearTokens(std::function<void(const AuthUtils::Removal&)> then)
{
    assertOwnThread("clearTokens");
    say(QStringLiteral("🗑️ Clearing all tokens..."));
    // Memory is emptied before the deletion is even queued, so a token asked for right after this
    // call already fails. The digests go too: whoever needs heldDigests for a note must take them
    // before calling this.
    forgetTokensInMemory();
    // Deleted on the keychain worker, after the writes of an earlier sign-in or refresh.
    m_keychain->run([then = std::move(then)] {
        const AuthUtils::Removal removal = AuthUtils::removeUnlocked(storedKeys());
        return KeychainWorker::Answer([removal, then] {
            if (removal.locked)
                say(QStringLiteral("🔒 The keyring is locked: the tokens stay in it until a later start"));
            else if (!removal.failure.isEmpty())
                Log::warning(lcTokenManager(),
                             QStringLiteral("❌ The tokens could not all be deleted from the keychain: ") +
                                 removal.failure);
            else
                say(QStringLiteral("✅ All tokens cleared"));
            // Called whatever the outcome; the caller tells success from a lock or a failure by
            // `removal`.
            if (then)
                then(removal);
        });
    });
}

void TokenManager::leaveStoredTokensUnread()
{
    assertOwnThread("leaveStoredTokensUnread");
    // This leaves the reading marked done, so later requests are answered as signed out without a
    // keychain read.
    forgetTokensInMemory();
}

KeychainWorker& TokenManager::keychain()
{
    return *m_keychain;
}

TokenManager::Waiter TokenManager::makeWaiter(QObject* context, TokenCallback done)
{
    return Waiter{context, context != nullptr, std::move(done)};
}

// Posts the answer instead of calling it, even on the same thread, so callbacks cannot re-enter
// the token manager in the middle of a change. An empty callback is skipped.
void TokenManager::deliver(const Waiter& waiter, const AuthResult<QString>& result)
{
    if (!waiter.done)
        return;
    if (waiter.hasContext) {
        if (!waiter.context)
            return;
        QMetaObject::invokeMethod(
            waiter.context.data(),
            [context = waiter.context, done = waiter.done, result] {
                // The context may be destroyed between the posting and this call, so it is tested
                // again here.
                if (context)
                    done(result);
            },
            Qt::QueuedConnection);
        return;
    }
    // Without a context the callback runs on the application object's thread, whichever thread
    // asked.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done = waiter.done, result] { done(result); }, Qt::QueuedConnection);
}

void TokenManager::getValidToken(QObject* context, TokenCallback done)
{
    // `done` is copied into the retry, not moved, because the rest of this method still needs it
    // when the answer is ready now.
    if (!readyFor(context, [this, context, done] { getValidToken(context, done); }))
        return;
    say(QStringLiteral("🎫 Getting valid token..."));
    if (!m_refreshToken && m_keyringLocked) {
        say(QStringLiteral("🔒 The keyring is locked: no token until Talvo starts again"));
        deliver(makeWaiter(context, std::move(done)), std::unexpected(lockedKeyring()));
        return;
    }
    // Tested before the access token is considered: without a refresh token the request fails even
    // if an access token is held.
    if (!m_refreshToken) {
        say(QStringLiteral("❌ No refresh token available"));
        deliver(makeWaiter(context, std::move(done)),
                std::unexpected(AuthError(AuthError::Kind::noRefreshToken)));
        return;
    }
    if (!m_expirationDate) {
        say(QStringLiteral("⚠️ No expiration date, attempting refresh"));
        refreshAccessToken(context, std::move(done));
        return;
    }
    const QDateTime current = now();
    say(QStringLiteral("⏰ Current time: ") + current.toString(Qt::ISODateWithMs));
    say(QStringLiteral("⏰ Token expires: ") + m_expirationDate->toString(Qt::ISODateWithMs));
    // The threshold of 300 seconds is taken off the expiry: a token expiring at 12:00:00 is still
    // handed out at exactly 11:55:00 and refreshed from the next millisecond on.
    if (current > m_expirationDate->addMSecs(qint64(-refreshThreshold * 1000))) {
        say(QStringLiteral("🔄 Token needs refresh"));
        refreshAccessToken(context, std::move(done));
        return;
    }
    if (m_accessToken) {
        say(QStringLiteral("✅ Using existing access token"));
        deliver(makeWaiter(context, std::move(done)), *m_accessToken);
        return;
    }
    say(QStringLiteral("🔄 No valid access token, attempting refresh"));
    refreshAccessToken(context, std::move(done));
}

void TokenManager::refreshAccessToken(QObject* context, TokenCallback done)
{
    if (!readyFor(context, [this, context, done] { refreshAccessToken(context, done); }))
        return;
    say(QStringLiteral("🔄 Starting token refresh..."));
    // Queued before any check, so each way out below answers this caller through finishRefresh
    // along with the others.
    m_refreshWaiters.append(makeWaiter(context, std::move(done)));
    // Joining is right even if the tokens changed since that request was sent: onRefreshFinished
    // notices the change and asks again for every waiter.
    if (m_refreshReply) {
        say(QStringLiteral("🔄 A refresh is already under way; waiting for its answer"));
        return;
    }
    if (!m_refreshToken && m_keyringLocked) {
        say(QStringLiteral("🔒 The keyring is locked: no token until Talvo starts again"));
        finishRefresh(std::unexpected(lockedKeyring()));
        return;
    }
    if (!m_refreshToken) {
        say(QStringLiteral("❌ No refresh token found"));
        finishRefresh(std::unexpected(AuthError(AuthError::Kind::noRefreshToken)));
        return;
    }
    const AuthResult<QUrl> base = AccountConfiguration::serviceUrl();
    const AuthResult<QString> key = AccountConfiguration::apiKey();
    if (!base || !key) {
        Log::warning(lcTokenManager(), QStringLiteral("❌ Invalid URL configuration"));
        finishRefresh(std::unexpected(!base ? base.error() : key.error()));
        return;
    }
    const QUrl url = AccountConfiguration::endpoint(*base, QStringLiteral("/api/v1/auth/refresh-token"));
    say(QStringLiteral("🔗 Refresh URL: ") + Log::redactedUrl(url));

    QNetworkRequest request(url);
    request.setTransferTimeout(requestTimeoutMs);
    // A redirect must not carry the refresh token and the key to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("X-API-Key", key->toLatin1());
    request.setRawHeader("Content-Type", "application/json");
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("refresh_token"), *m_refreshToken}})
                                .toJson(QJsonDocument::Compact);
    QNetworkReply* reply = m_network->post(request, body);
    m_refreshReply = reply;
    // The body above carries the refresh token of this generation; the number travels with the
    // reply so that its answer is applied to no other.
    const quint64 generation = m_generation;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, generation] { onRefreshFinished(reply, generation); });
}

void TokenManager::onRefreshFinished(QNetworkReply* reply, quint64 generation)
{
    // The reply is still emitting its finished signal here, so it is deleted later by the event
    // loop, not now.
    reply->deleteLater();
    // Cleared before any waiter is served: a getValidToken call below that needs a refresh must
    // start a new one, not join this finished reply and wait for good.
    if (m_refreshReply == reply)
        m_refreshReply.clear();

    if (generation != m_generation) {
        // The tokens changed (a new sign-in, a sign-out) while this refresh was on its way: its answer
        // belongs to tokens that are gone. Whoever waited gets an answer from the current tokens instead.
        say(QStringLiteral("🔄 Tokens changed during the refresh; answering from the current tokens"));
        // The list is taken out first because getValidToken may queue the same callers again for a
        // new refresh, which would change the list during the loop.
        const QList<Waiter> waiters = std::exchange(m_refreshWaiters, {});
        for (const Waiter& waiter : waiters) {
            // A destroyed context must be skipped here; passed on as null, it would look like a
            // request made without a context and its callback would run after all.
            if (waiter.hasContext && !waiter.context)
                continue;
            getValidToken(waiter.context, waiter.done);
        }
        return;
    }

    // The status is tested before error(), because Qt also reports an error for answers such as
    // 401 or 500. No status means no HTTP answer came, as with a timeout or a failed connection.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError) {
            Log::warning(lcTokenManager(), QStringLiteral("❌ Token refresh failed: ") + reply->errorString());
            finishRefresh(
                std::unexpected(AuthError::transportFailure(int(reply->error()), reply->errorString())));
        } else {
            finishRefresh(std::unexpected(AuthError(AuthError::Kind::invalidResponse)));
        }
        return;
    }
    const QByteArray body = reply->readAll();
    // The body holds the new tokens: only its size is logged.
    say(QStringLiteral("📥 Refresh token response: %1 bytes").arg(body.size()));

    const int code = status.toInt();
    // Redirects are not followed, so a 302 arrives here as its own status and ends as a server
    // error.
    if (code == 200) {
        QString why;
        const AuthResult<RefreshTokenResponse> decoded = decodeRefreshResponse(body, &why);
        if (!decoded) {
            Log::warning(lcTokenManager(), QStringLiteral("❌ Failed to decode token response: ") + why);
            finishRefresh(std::unexpected(decoded.error()));
            return;
        }
        // Done before the waiters are answered, so a callback that asks for the tokens finds the
        // new ones.
        setTokens(decoded->access_token, decoded->refresh_token, double(decoded->expires_in),
                  double(decoded->refresh_token_expires_in));
        finishRefresh(decoded->access_token);
        return;
    }
    Log::warning(lcTokenManager(), QStringLiteral("❌ Server returned error status: %1").arg(code));
    if (code == 401) {
        // The tokens are dropped before anyone hears of the rejection, so handlers of the signal
        // and the waiters' callbacks find the store signed out.
        clearTokens();
        finishRefresh(std::unexpected(AuthError(AuthError::Kind::tokenExpired)));
        Q_EMIT refreshTokenRejected();
        return;
    }
    // The tokens are kept for these statuses: a 500 fails the present waiters, and the next
    // request may try the same refresh token again.
    finishRefresh(std::unexpected(
        AuthError(code == 422 ? AuthError::Kind::malformedToken : AuthError::Kind::serverError)));
}

// Gives one result to every caller that joined the refresh. The list is emptied first, so none is
// answered twice and the next refresh starts with its own waiters.
void TokenManager::finishRefresh(const AuthResult<QString>& result)
{
    const QList<Waiter> waiters = std::exchange(m_refreshWaiters, {});
    for (const Waiter& waiter : waiters)
        deliver(waiter, result);
}
