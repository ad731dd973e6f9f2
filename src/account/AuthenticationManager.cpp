#include "account/AuthenticationManager.h"

#include "account/AccountConfiguration.h"
#include "account/AuthUtils.h"
#include "account/LeftSignIn.h"
#include "account/TokenManager.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "keychain/Keychain.h"
#include "keychain/KeychainWorker.h"
#include "log/Log.h"
#include "notifications/NotificationCenter.h"
#include "web_auth/UrlOpener.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QUrlQuery>
#include <QWidget>

#include <charconv>
#include <cmath>

TALVO_LOGGING_CATEGORY(lcAuthenticationManager, "AuthenticationManager")

namespace {

void say(const QString& line)
{
    Log::console(lcAuthenticationManager(), line);
}

void complain(const QString& line)
{
    Log::warning(lcAuthenticationManager(), line);
}

// A lifetime in seconds: the whole text a finite, non-negative decimal number.
std::optional<double> parseSeconds(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    double value = 0;
    const char* first = bytes.constData();
    const char* last = first + bytes.size();
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (bytes.isEmpty() || error != std::errc() || end != last || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

// Decimal digits with an optional leading sign, the whole text.
std::optional<qint64> parseUserId(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.startsWith('+'))
        bytes.remove(0, 1);
    if (bytes.isEmpty() || bytes.startsWith('+'))
        return std::nullopt;
    qint64 value = 0;
    const char* first = bytes.constData();
    const char* last = first + bytes.size();
    const auto [end, error] = std::from_chars(first, last, value, 10);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return value;
}

// Which of the callback's items are present, never their values.
QString itemNames(const QUrl& url)
{
    QStringList names;
    for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (names.size() == 10) {
            names.append(QStringLiteral("..."));
            break;
        }
        names.append(name.left(40));
    }
    return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
}

} // namespace

AuthenticationManager::AuthenticationManager(TokenManager& tokens, UrlOpener& opener,
                                             QNetworkAccessManager* network, QObject* parent)
    : QObject(parent)
    , m_tokens(tokens)
    , m_opener(opener)
    , m_network(network ? network : new QNetworkAccessManager(this))
{
    connect(&UserDefaults::shared(), &UserDefaults::changed, this, [this](const QString& key) {
        if (key == DefaultsKeys::isFirstTimeUser.key)
            Q_EMIT isFirstTimeUserChanged(isFirstTimeUser());
    });
    connect(&m_tokens, &TokenManager::refreshTokenRejected, this, [this] {
        complain(QStringLiteral("The account service no longer accepts this sign-in; signing out"));
        signOut();
    });
    loadUserProfile();
}

AuthenticationManager::~AuthenticationManager() = default;

bool AuthenticationManager::isFirstTimeUser() const
{
    return UserDefaults::shared().get(DefaultsKeys::isFirstTimeUser);
}

void AuthenticationManager::setIsFirstTimeUser(bool value)
{
    // The store's `changed` signal tells the observers, once per real change.
    UserDefaults::shared().set(DefaultsKeys::isFirstTimeUser, value);
}

void AuthenticationManager::setIsAuthenticated(bool value)
{
    if (m_isAuthenticated == value)
        return;
    m_isAuthenticated = value;
    Q_EMIT isAuthenticatedChanged(value);
}

void AuthenticationManager::setCurrentUser(const std::optional<UserProfile>& profile)
{
    if (profile)
        saveUserProfile(*profile);
    if (m_currentUser == profile)
        return;
    m_currentUser = profile;
    Q_EMIT currentUserChanged();
}

void AuthenticationManager::setSignInError(const QString& message)
{
    if (m_signInError == message)
        return;
    m_signInError = message;
    Q_EMIT signInErrorChanged(message);
}

void AuthenticationManager::endPendingSignIn()
{
    if (!m_signInDeadline)
        return;
    Scheduler::shared().cancel(m_signInDeadline);
    m_signInDeadline = 0;
    Q_EMIT isSignInPendingChanged(false);
}

void AuthenticationManager::signInWithGoogle(QWidget* window)
{
    say(QStringLiteral("Starting Google Sign-In process"));
    m_presentationAnchor = window;
    setSignInError({});

    const AuthResult<QUrl> base = AccountConfiguration::serviceUrl();
    const AuthResult<QString> key = AccountConfiguration::apiKey();
    if (!base || !key) {
        const QString message = (!base ? base.error() : key.error()).detail();
        complain(QStringLiteral("Authentication error: ") + message);
        setSignInError(message);
        return;
    }
    const QUrl url = AccountConfiguration::endpoint(*base, QStringLiteral("/api/v1/auth/google"),
                                                    QStringLiteral("redirect_uri=") + redirectUri);
    if (!url.isValid()) {
        complain(QStringLiteral("Invalid authentication URL: ") + url.toString());
        setSignInError(tr("The account service address is not a valid web address."));
        return;
    }
    say(QStringLiteral("Opening the sign-in page in the browser: ") + url.toString());

    // A fresh time limit for this attempt; the callback of an earlier attempt is still welcome within it.
    const bool wasPending = isSignInPending();
    if (m_signInDeadline)
        Scheduler::shared().cancel(m_signInDeadline);
    m_signInDeadline = Scheduler::shared().after(signInTimeLimit, this, [this] {
        complain(QStringLiteral("Authentication error: no sign-in callback arrived in time"));
        m_signInDeadline = 0;
        Q_EMIT isSignInPendingChanged(false);
    });
    if (!wasPending)
        Q_EMIT isSignInPendingChanged(true);

    if (!m_opener.open(url)) {
        complain(QStringLiteral("Authentication error: the web browser could not be opened"));
        setSignInError(tr("Talvo could not open your web browser. Set a default browser and try again."));
        endPendingSignIn();
    }
}

void AuthenticationManager::cancelSignIn()
{
    if (isSignInPending())
        say(QStringLiteral("Sign-in cancelled"));
    endPendingSignIn();
}

std::optional<AuthenticationManager::Credentials> AuthenticationManager::parseCallback(const QUrl& url)
{
    if (!url.isValid() || !url.hasQuery())
        return std::nullopt;
    // Fully decoded values; a '+' stays a '+' (tokens are often base64).
    const QList<std::pair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    std::optional<QString> access, refresh, expires, refreshExpires, userId;
    for (const auto& [name, value] : items) {
        std::optional<QString>* slot = nullptr;
        if (name == QLatin1String("access_token"))
            slot = &access;
        else if (name == QLatin1String("refresh_token"))
            slot = &refresh;
        else if (name == QLatin1String("expires_in"))
            slot = &expires;
        else if (name == QLatin1String("refresh_token_expires_in"))
            slot = &refreshExpires;
        else if (name == QLatin1String("user_id"))
            slot = &userId;
        if (slot && !*slot)
            *slot = value;
    }
    if (!access || !refresh || !expires || !refreshExpires || !userId || access->isEmpty() ||
        refresh->isEmpty() || userId->isEmpty())
        return std::nullopt;
    const std::optional<double> lifetime = parseSeconds(*expires);
    const std::optional<double> refreshLifetime = parseSeconds(*refreshExpires);
    if (!lifetime || !refreshLifetime)
        return std::nullopt;
    return Credentials{*access, *refresh, *lifetime, *refreshLifetime, *userId};
}

void AuthenticationManager::handleAuthRedirect(const QUrl& url)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, url] { handleAuthRedirect(url); }, Qt::QueuedConnection);
        return;
    }
    say(QStringLiteral("🔐 AUTH: handleAuthRedirect called"));
    // The query carries the tokens: only the address without it and the names of its items are logged.
    say(QStringLiteral("🔗 Redirect URL: %1 (items: %2)").arg(Log::redactedUrl(url), itemNames(url)));

    if (!isSignInPending()) {
        complain(
            QStringLiteral("Ignoring a sign-in callback: no sign-in started by Talvo is waiting for one"));
        return;
    }
    const std::optional<Credentials> credentials = parseCallback(url);
    if (!credentials) {
        complain(QStringLiteral("Invalid redirect URL or missing required parameters"));
        return;
    }
    // One callback per sign-in.
    endPendingSignIn();
    QMetaObject::invokeMethod(
        this, [this, c = *credentials] { storeCredentials(c); }, Qt::QueuedConnection);
}

void AuthenticationManager::storeCredentials(const Credentials& credentials)
{
    // Written on the token store's keychain worker, before the tokens and in order with them: a locked
    // keyring's unlock question holds up the sign-in, never the window.
    // A sign-out or a later sign-in while the user id is written makes this one void.
    const quint64 session = ++m_session;
    // What an earlier sign-out left is this sign-in's to replace: the keyring opening for this sign-in's
    // own writes is no signal to delete it, as that deletion would take what is written since.
    stopWatchingForUnlock();
    m_tokens.keychain().run([self = QPointer(this), credentials, session] {
        // The person asked to sign in: a locked keyring asks again even if its question was refused before.
        Keychain::shared().askAgainAfterRefusal();
        const AuthResult<void> saved = AuthUtils::saveToKeychain(userIdKey, credentials.userId);
        return KeychainWorker::Answer([self, credentials, session, saved] {
            if (self)
                self->userIdStored(credentials, session, saved);
        });
    });
}

void AuthenticationManager::userIdStored(const Credentials& credentials, quint64 session,
                                         const AuthResult<void>& saved)
{
    // What came after wins: a sign-out's deletions, or a later sign-in's writes, follow this write.
    if (session != m_session) {
        say(QStringLiteral("Dropped a sign-in that was replaced while it was stored"));
        return;
    }
    if (!saved) {
        complain(QStringLiteral("Failed to save credentials: ") + saved.error().description());
        setSignInError(tr("Talvo could not store your sign-in in the keyring."));
        // Nothing of this sign-in is stored: what an earlier sign-out left is still to be deleted.
        finishLeftSignOut();
        return;
    }
    say(QStringLiteral("✅ Successfully saved user ID to keychain"));
    m_signedInUserId = credentials.userId;
    // The items an unfinished sign-out left are this sign-in's from now on.
    UserDefaults::shared().reset(DefaultsKeys::signOutUnfinished);
    UserDefaults::shared().reset(DefaultsKeys::signOutLeft);
    m_tokens.setTokens(credentials.accessToken, credentials.refreshToken, credentials.expiresIn,
                       credentials.refreshTokenExpiresIn);
    setIsAuthenticated(true);
    say(QStringLiteral("🔐 AUTH: Authentication state set to true"));
    fetchUserProfile();
}

void AuthenticationManager::fetchUserProfile()
{
    say(QStringLiteral("🔐 AUTH: Fetching user profile"));
    const quint64 session = m_session;
    m_tokens.getValidToken(this, [this, session](const AuthResult<QString>& token) {
        if (session != m_session)
            return;
        if (!token) {
            profileFailed(session, token.error().description());
            return;
        }
        requestProfile(session);
    });
}

void AuthenticationManager::requestProfile(quint64 session)
{
    // Read on the keychain worker, after the sign-in's writes.
    m_tokens.keychain().run([self = QPointer(this), session, signedInId = m_signedInUserId] {
        std::optional<QString> storedId;
        const Result<QString> stored = Keychain::shared().load(AuthUtils::serviceName(), userIdKey);
        if (stored) {
            storedId = *stored;
        } else if (stored.error().code == int(KeychainError::notFound) && !signedInId.isEmpty()) {
            // Another set-up sharing the keyring, finishing a sign-out of the same account that waited for
            // the keyring, deletes the user id it left, which this sign-in's own write looks like: the
            // sign-in stores it again.
            if (AuthUtils::saveToKeychain(userIdKey, signedInId))
                storedId = signedInId;
        }
        return KeychainWorker::Answer([self, session, storedId] {
            if (self && session == self->m_session)
                self->requestProfileOf(session, storedId);
        });
    });
}

void AuthenticationManager::requestProfileOf(quint64 session, const std::optional<QString>& storedId)
{
    const std::optional<qint64> userId = storedId ? parseUserId(*storedId) : std::nullopt;
    if (!userId) {
        say(QStringLiteral("User ID not found or invalid"));
        return;
    }
    const AuthResult<QUrl> base = AccountConfiguration::serviceUrl();
    if (!base) {
        say(QStringLiteral("Invalid user info URL: ") + base.error().detail());
        return;
    }
    const QUrl url =
        AccountConfiguration::endpoint(*base, QStringLiteral("/api/v1/users/") + QString::number(*userId));
    QNetworkRequest request(url);
    request.setTransferTimeout(requestTimeoutMs);
    // The bearer token must not follow a redirect to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    AuthUtils::addAuthHeaders(
        m_tokens, request, this, [this, session](const AuthResult<QNetworkRequest>& authorised) {
            if (session != m_session)
                return;
            if (!authorised) {
                profileFailed(session, authorised.error().description());
                return;
            }
            say(QStringLiteral("GET ") + Log::redactedUrl(authorised->url()));
            QNetworkReply* reply = m_network->get(*authorised);
            connect(reply, &QNetworkReply::finished, this, [this, reply, session] {
                reply->deleteLater();
                if (session != m_session) {
                    say(QStringLiteral("Dropped a profile answer of an earlier sign-in"));
                    return;
                }
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                if (!status.isValid()) {
                    profileFailed(session, reply->errorString());
                    return;
                }
                say(QStringLiteral("HTTP Status Code: %1").arg(status.toInt()));
                // An error answer is a failure even when its body happens to look like a profile.
                if (status.toInt() < 200 || status.toInt() > 299) {
                    profileFailed(
                        session,
                        QStringLiteral("the account service answered with status %1").arg(status.toInt()));
                    return;
                }
                const QByteArray body = reply->readAll();
                say(QStringLiteral("Received user profile data"));
                const Result<UserProfile> profile = UserProfile::fromJson(body);
                if (!profile) {
                    profileFailed(session, profile.error().message);
                    return;
                }
                say(QStringLiteral("Successfully decoded user profile"));
                setCurrentUser(*profile);
                setIsAuthenticated(true);
                say(QStringLiteral("Updated current user and authentication state"));
                NotificationCenter::defaultCenter().post(authenticationCompleted);
            });
        });
}

void AuthenticationManager::profileFailed(quint64 session, const QString& description)
{
    if (session != m_session)
        return;
    say(QStringLiteral("Error retrieving valid token: ") + description);
    setIsAuthenticated(false);
    NotificationCenter::defaultCenter().post(authenticationCompleted);
}

void AuthenticationManager::signOut()
{
    // The mark goes with the profile, in one write, before any item is deleted. It names the sign-in it
    // leaves, as far as this run knows it: another set-up sharing the keyring may store its own since.
    const QString left = LeftSignIn::note(
        m_tokens.heldDigests(), m_currentUser ? std::optional<qint64>(m_currentUser->id) : std::nullopt);
    UserDefaults& defaults = UserDefaults::shared();
    defaults.holdWrites();
    defaults.set(DefaultsKeys::signOutUnfinished, true);
    if (left.isEmpty())
        defaults.reset(DefaultsKeys::signOutLeft);
    else
        defaults.set(DefaultsKeys::signOutLeft, left);
    defaults.reset(DefaultsKeys::currentUserProfile);
    defaults.releaseWrites();
    ++m_session;
    m_signedInUserId.clear();
    deleteStoredSignIn(
        QStringLiteral("✅ Signed out: the sign-in is deleted from the keychain"),
        QStringLiteral("🔒 The keyring is locked: the sign-in stays in it until the keyring is unlocked"));
    endPendingSignIn();
    if (m_currentUser) {
        m_currentUser.reset();
        Q_EMIT currentUserChanged();
    }
    setIsAuthenticated(false);
    setIsFirstTimeUser(false);
    NotificationCenter::defaultCenter().post(userDidLogout);
}

void AuthenticationManager::deleteStoredSignIn(const QString& goneLine, const QString& lockedLine)
{
    const quint64 session = m_session;
    auto tokens = std::make_shared<AuthUtils::Removal>();
    m_tokens.clearTokens([tokens](const AuthUtils::Removal& removal) { *tokens = removal; });
    // After the tokens, on the same worker: the answers come in the order of the calls.
    m_tokens.keychain().run([self = QPointer(this), session, tokens, goneLine, lockedLine] {
        AuthUtils::Removal removal = AuthUtils::removeUnlocked({userIdKey});
        return KeychainWorker::Answer([self, session, tokens, removal, goneLine, lockedLine] {
            if (!self)
                return;
            if (tokens->locked || removal.locked) {
                say(lockedLine);
                if (session == self->m_session)
                    self->watchForUnlock();
            } else if (!tokens->allGone() || !removal.allGone()) {
                complain(QStringLiteral("❌ The sign-in could not all be deleted from the keychain: ") +
                         (tokens->failure.isEmpty() ? removal.failure : tokens->failure));
            } else {
                say(goneLine);
                if (session == self->m_session)
                    clearSignOutMark();
            }
        });
    });
}

void AuthenticationManager::startSignedOut()
{
    if (m_isAuthenticated)
        return;
    m_tokens.leaveStoredTokensUnread();
    finishLeftSignOut();
}

void AuthenticationManager::finishLeftSignOut()
{
    const UserDefaults& defaults = UserDefaults::shared();
    if (m_isAuthenticated || !defaults.get(DefaultsKeys::signOutUnfinished) || !defaults.readSoundly() ||
        defaults.has(DefaultsKeys::currentUserProfile)) {
        stopWatchingForUnlock();
        return;
    }
    // One look at a time: the keyring's changes come in bursts.
    if (m_finishingSignOut)
        return;
    const QString lockedLine = QStringLiteral(
        "🔒 The keyring is locked: the sign-in left by an earlier sign-out stays in it until the "
        "keyring is unlocked");
    const LeftSignIn left(defaults.get(DefaultsKeys::signOutLeft));
    if (left.isEmpty()) {
        // Which sign-in it left is not known, and the keyring is shared: nothing is deleted on a guess.
        say(QStringLiteral("An earlier sign-out did not note which sign-in it left; the keychain is left as "
                           "it is"));
        clearSignOutMark();
        stopWatchingForUnlock();
        return;
    }
    m_finishingSignOut = true;
    const quint64 session = m_session;
    // The looks and the deletions in one call of the worker: a sign-in another set-up stores between them
    // would otherwise be deleted as the one left.
    m_tokens.keychain().run([self = QPointer(this), session, left, lockedLine] {
        const LeftSignIn::Finish finish = left.finish();
        return KeychainWorker::Answer([self, session, finish, lockedLine] {
            if (!self)
                return;
            self->m_finishingSignOut = false;
            if (session != self->m_session)
                return;
            switch (finish.outcome) {
            case LeftSignIn::Outcome::finished:
                if (finish.deletedAny)
                    say(QStringLiteral(
                        "🗑️ Deleted the sign-in left in the keychain by an earlier sign-out"));
                if (finish.anotherSignInStays)
                    say(QStringLiteral(
                        "The keychain holds another sign-in than the one an earlier sign-out left; "
                        "it stays"));
                clearSignOutMark();
                self->stopWatchingForUnlock();
                break;
            case LeftSignIn::Outcome::locked:
                say(lockedLine);
                self->watchForUnlock();
                break;
            case LeftSignIn::Outcome::unknown:
                if (finish.failure.isEmpty())
                    complain(QStringLiteral("❌ Whether the keychain still holds the sign-in an earlier "
                                            "sign-out left could not be told; it stays until a later start"));
                else
                    complain(QStringLiteral("❌ The sign-in could not all be deleted from the keychain: ") +
                             finish.failure);
                break;
            }
        });
    });
}

void AuthenticationManager::watchForUnlock()
{
    if (m_keyringChanges)
        return;
    m_keyringChanges = new KeyringChanges(this);
    connect(m_keyringChanges, &KeyringChanges::changed, this, &AuthenticationManager::finishLeftSignOut);
}

void AuthenticationManager::stopWatchingForUnlock()
{
    // Later: this may run while the watch tells of a change.
    if (m_keyringChanges) {
        m_keyringChanges->disconnect(this);
        m_keyringChanges->deleteLater();
    }
    m_keyringChanges = nullptr;
}

void AuthenticationManager::clearSignOutMark()
{
    UserDefaults& defaults = UserDefaults::shared();
    defaults.holdWrites();
    defaults.reset(DefaultsKeys::signOutUnfinished);
    defaults.reset(DefaultsKeys::signOutLeft);
    defaults.releaseWrites();
}

void AuthenticationManager::completeFirstTimeAuthentication()
{
    setIsFirstTimeUser(false);
    UserDefaults::shared().set(DefaultsKeys::hasCompletedOnboarding, true);
    say(QStringLiteral("🔐 First-time authentication completed"));
}

void AuthenticationManager::saveUserProfile(const UserProfile& profile)
{
    UserDefaults::shared().set(DefaultsKeys::currentUserProfile, profile.toJson());
}

void AuthenticationManager::loadUserProfile()
{
    const QByteArray stored = UserDefaults::shared().get(DefaultsKeys::currentUserProfile);
    if (stored.isEmpty())
        return;
    const Result<UserProfile> profile = UserProfile::fromJson(stored);
    if (!profile) {
        // The stored data is left as it is.
        complain(QStringLiteral("Failed to load user profile: ") + profile.error().message);
        return;
    }
    setCurrentUser(*profile);
    setIsAuthenticated(true);
}
