#pragma once

#include "account/AuthError.h"
#include "account/AuthUtils.h"
#include "keychain/KeychainWorker.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// The signed-in user's access and refresh tokens with their expiry instants, mirrored in four keychain items
// and read back once, at their first use: nothing on a start's first screen needs them, and asking the Secret
// Service takes tens of milliseconds, or as long as the person leaves a locked keyring's unlock question
// open. A valid token asked for reads them on a thread of their own, where they are written and deleted too,
// in order; a refused question leaves the stored sign-in unread for the rest of the run, and every valid
// token asked for meanwhile fails as a locked keyring. It is the one source of bearer tokens: a token that is
// missing, has no known expiry or expires within `refreshThreshold` seconds is renewed at the refresh
// endpoint first.
//
// The object lives on the main thread and keeps all token state there; the asynchronous calls may be made
// from any thread and answer on their context object's thread. Callers that ask while a refresh is on its way
// wait for that refresh and share its result: one refresh token is never sent twice at once.
class TokenManager : public QObject
{
    Q_OBJECT

public:
    static constexpr double refreshThreshold = 300.0;
    static inline const QString accessTokenKey = QStringLiteral("accessToken");
    static inline const QString refreshTokenKey = QStringLiteral("refreshToken");
    static inline const QString expirationKey = QStringLiteral("tokenExpiration");
    static inline const QString refreshTokenExpirationKey = QStringLiteral("refreshTokenExpiration");
    static constexpr int requestTimeoutMs = 60000;
    // The keychain items a start reads, in the order it reads them.
    static QStringList storedKeys()
    {
        return {accessTokenKey, refreshTokenKey, expirationKey, refreshTokenExpirationKey};
    }

    using TokenCallback = std::function<void(const AuthResult<QString>&)>;

    // Without a network manager it makes its own.
    explicit TokenManager(QNetworkAccessManager* network = nullptr, QObject* parent = nullptr);
    ~TokenManager() override;

    // Each reads the stored tokens first if nothing has yet, on the caller's thread (tests and tools).
    std::optional<QString> accessToken();
    std::optional<QString> refreshToken();
    std::optional<QDateTime> expirationDate();
    std::optional<QDateTime> refreshTokenExpirationDate();
    // Names a refresh token without holding it: its SHA-256, in hex.
    static QString tokenDigest(const QString& token);
    // What this run knows the token items hold, per item key, by the digest of each value: written or read
    // here, or read ahead at the start when nothing is adopted yet; without reading the stored ones. An item
    // whose value is not known is left out.
    QHash<QString, QString> heldDigests() const;

    // Replaces the tokens in memory at once and in the keychain on the keychain worker, after every keychain
    // call handed to it before. The keychain keeps either the complete earlier set or the complete new one:
    // when a write fails, the items already written are put back, and the failure is logged. The tokens in
    // memory serve the session whatever the keychain does.
    void setTokens(const QString& accessToken, const std::optional<QString>& refreshToken, double lifetime,
                   std::optional<double> refreshLifetime);
    // Reads the four items into memory. The first use of the tokens calls it.
    void loadTokens();
    // A bearer token that is not about to expire, refreshed first when needed. `done` runs on `context`'s
    // thread, never before this call returns, and not at all once `context` is gone.
    void getValidToken(QObject* context, TokenCallback done);
    // One exchange with the refresh endpoint (joined when one is already under way).
    void refreshAccessToken(QObject* context, TokenCallback done);
    // Forgets the four values at once and deletes their items on the keychain worker, after every keychain
    // call handed to it before, without asking a locked keyring to unlock: items there stay until the
    // keyring opens (see AuthenticationManager::startSignedOut). `then`, on this object's thread, hears what
    // the removal did.
    void clearTokens(std::function<void(const AuthUtils::Removal&)> then = {});
    // For a start that is not signed in: the stored tokens are not read this run (they are not the signed-in
    // session's, or whose they are is unknown), so the store is signed out. Nothing is deleted.
    void leaveStoredTokensUnread();
    // The account layer's keychain calls, made off this object's thread in the order they are handed over:
    // the sign-in's own items go through it too, so that a sign-out right after a sign-in ends signed out and
    // a read after a write finds the write.
    KeychainWorker& keychain();

    // The decimal text of an expiry: the shortest text that reads back as the same double, with ".0" for a
    // whole number of seconds.
    static QString expiryText(double secondsSince1970);
    // The whole text must be a finite decimal number; anything else is none.
    static std::optional<double> parseExpiry(const QString& text);

Q_SIGNALS:
    // The refresh endpoint rejected the refresh token (401): the tokens are gone and the user must sign in
    // again.
    void refreshTokenRejected();

private:
    // What the keychain holds, read off the token manager's thread.
    struct StoredTokens
    {
        std::optional<QString> accessToken;
        std::optional<QString> refreshToken;
        std::optional<QString> expiration;
        std::optional<QString> refreshTokenExpiration;
        bool locked = false;
    };
    enum class Reading
    {
        notBegun,
        underWay,
        done,
    };

    void assertOwnThread(const char* where) const;
    void forgetTokensInMemory();
    void loadTokensOnFirstUse();
    // Runs `next` once the stored tokens are read, reading them on the keychain worker first.
    void whenRead(std::function<void()> next);
    // Whether a request may be answered now: on this object's thread once the stored tokens are read.
    // Otherwise `again` is made later, there and then, unless `context` (when given) is gone by then.
    bool readyFor(QObject* context, std::function<void()> again);
    static StoredTokens readStored();
    // What writing a set of items did, for the token manager's thread to log.
    struct WriteOutcome
    {
        QStringList lines;
        std::optional<QString> failure;
    };
    static WriteOutcome writeStored(const QList<std::pair<QString, QString>>& writes);
    void adopt(const StoredTokens& stored);
    struct Waiter
    {
        QPointer<QObject> context;
        bool hasContext = false;
        TokenCallback done;
    };

    static Waiter makeWaiter(QObject* context, TokenCallback done);
    static void deliver(const Waiter& waiter, const AuthResult<QString>& result);
    void finishRefresh(const AuthResult<QString>& result);
    void onRefreshFinished(QNetworkReply* reply, quint64 generation);
    std::optional<QDateTime> adoptExpiry(const std::optional<QString>& stored, const QString& foundLine,
                                         const QString& missingLine);
    QDateTime now() const;

    QNetworkAccessManager* m_network = nullptr;
    std::optional<QString> m_accessToken;
    std::optional<QString> m_refreshToken;
    std::optional<QDateTime> m_expirationDate;
    std::optional<QDateTime> m_refreshTokenExpirationDate;
    // The digests of what the token items hold, as far as this run read or wrote them.
    QHash<QString, QString> m_storedDigests;
    // Bumped by every change of the tokens, so an answer to a refresh of earlier tokens is never applied.
    quint64 m_generation = 0;
    Reading m_reading = Reading::notBegun;
    // The keyring's unlock question was refused: the stored sign-in stays unread for this run.
    bool m_keyringLocked = false;
    QList<std::function<void()>> m_afterReading;
    KeychainWorker* m_keychain = nullptr;
    QPointer<QNetworkReply> m_refreshReply;
    QList<Waiter> m_refreshWaiters;
};
