#pragma once

#include "account/AuthError.h"

#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class TokenManager;

// The account layer's keychain items and the authorisation headers of requests to the account service.
// All functions are static; the keychain functions may be called from any thread.
class AuthUtils
{
public:
    // The keychain service of every account item.
    static QString serviceName();

    // Stores the value under the key, replacing an earlier value in place.
    static AuthResult<void> saveToKeychain(const QString& key, const QString& value);
    // The value under the key; none when it is missing or the keychain cannot be read. Writes no log line.
    static std::optional<QString> loadFromKeychain(const QString& key);
    // Removes the key's item if there is one; never fails.
    static void deleteFromKeychain(const QString& key);

    // What removing a set of items did.
    struct Removal
    {
        bool removedAny = false;
        // An item stays in a locked keyring.
        bool locked = false;
        // Why an item could not be removed, or whether it went could not be told.
        QString failure;
        bool allGone() const { return !locked && failure.isEmpty(); }
    };
    // Removes the keys' items without asking a locked keyring to unlock: an item there stays, and the others
    // are still removed. An unlock question already on the screen is waited for, and the items removed once
    // it opened the keyring.
    static Removal removeUnlocked(const QStringList& keys);

    using RequestCallback = std::function<void(const AuthResult<QNetworkRequest>&)>;
    // Sets "Authorization: Bearer <valid access token>" and "X-API-Key: <the application's key>" on a copy of
    // the request and hands it to `done` (on `context`'s thread, never before this call returns). The token
    // comes from the token store, refreshed first when it is about to expire; its failure (for example
    // noRefreshToken when nobody is signed in) reaches `done` unchanged and no header is set. A field that
    // the request already holds is replaced, never sent twice.
    static void addAuthHeaders(TokenManager& tokens, const QNetworkRequest& request, QObject* context,
                               RequestCallback done);

    // Sets only "X-API-Key" (requests that carry no user token, such as the token refresh).
    static AuthResult<void> setApiKeyHeader(QNetworkRequest& request);
};
