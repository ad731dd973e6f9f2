/*
 * Keeps the account's items in the shared keychain under one service name, and puts the token and
 * API key headers on requests. Keychain failures are turned into AuthError values, an empty
 * optional or a Removal summary, depending on the call. For a signed request the token is obtained
 * first, then the API key, and the callback gets either the finished copy or the first error.
 */
#include "account/AuthUtils.h"

#include "account/AccountConfiguration.h"
#include "account/TokenManager.h"
#include "keychain/Keychain.h"
#include "log/Log.h"

#include <QPointer>

TALVO_LOGGING_CATEGORY(lcAuthUtils, "AuthUtils")

QString AuthUtils::serviceName()
{
    // Part of every item's lookup: with another name, items already stored would no longer be
    // found.
    return QStringLiteral("com.talvo.app");
}

AuthResult<void> AuthUtils::saveToKeychain(const QString& key, const QString& value)
{
    const Result<void> saved = Keychain::shared().save(serviceName(), key, value);
    // A code of 2 becomes -2, which AuthError describes as keychainError(-2).
    if (!saved) {
        // The keychain's codes are positive; keychain statuses are negative.
        const int status = -qAbs(saved.error().code);
        Log::warning(lcAuthUtils(),
                     QStringLiteral("❌ Failed to save to keychain: %1 with status: %2").arg(key).arg(status));
        return std::unexpected(AuthError::keychain(status));
    }
    Log::console(lcAuthUtils(), QStringLiteral("✅ Successfully saved to keychain: ") + key);
    return {};
}

std::optional<QString> AuthUtils::loadFromKeychain(const QString& key)
{
    const Result<QString> loaded = Keychain::shared().load(serviceName(), key);
    if (!loaded)
        return std::nullopt;
    return *loaded;
}

// The result is dropped; removeUnlocked() is the call that tells whether an item went.
void AuthUtils::deleteFromKeychain(const QString& key)
{
    (void)Keychain::shared().remove(serviceName(), key);
}

AuthUtils::Removal AuthUtils::removeUnlocked(const QStringList& keys)
{
    Removal removal;
    QStringList lockedKeys;
    for (const QString& key : keys) {
        // Success carries a bool that feeds removedAny. A locked item is set aside for a second
        // try, and of the other failures only the first message is kept.
        const Result<bool> removed = Keychain::shared().removeUnlocked(serviceName(), key);
        if (removed)
            removal.removedAny = removal.removedAny || *removed;
        else if (removed.error().code == int(KeychainError::locked))
            lockedKeys.append(key);
        else if (removal.failure.isEmpty())
            removal.failure = removed.error().message;
    }
    // The keyring's unlock question may be on the screen, asked by the start's reading of the sign-in: once
    // the person has answered it, the keyring may be open, and what was left is removed then.
    if (!lockedKeys.isEmpty() && Keychain::shared().waitForOpenQuestion()) {
        // The second pass takes only the keys found locked, and may itself wait again if another
        // question is open. Its locked result replaces this pass's, as it covers all of those
        // keys.
        const Removal after = removeUnlocked(lockedKeys);
        removal.removedAny = removal.removedAny || after.removedAny;
        removal.locked = after.locked;
        if (removal.failure.isEmpty())
            removal.failure = after.failure;
        return removal;
    }
    removal.locked = !lockedKeys.isEmpty();
    return removal;
}

AuthResult<void> AuthUtils::setApiKeyHeader(QNetworkRequest& request)
{
    const AuthResult<QString> key = AccountConfiguration::apiKey();
    if (!key)
        return std::unexpected(key.error());
    request.setRawHeader("X-API-Key", key->toLatin1());
    return {};
}

void AuthUtils::addAuthHeaders(TokenManager& tokens, const QNetworkRequest& request, QObject* context,
                               RequestCallback done)
{
    // The request is captured by value because the token may arrive after the caller's own request
    // is gone.
    tokens.getValidToken(context, [request, done = std::move(done)](const AuthResult<QString>& token) {
        if (!token) {
            done(std::unexpected(token.error()));
            return;
        }
        // Checked before any header is set, so a missing key never yields a request carrying the
        // token alone.
        const AuthResult<QString> key = AccountConfiguration::apiKey();
        if (!key) {
            done(std::unexpected(key.error()));
            return;
        }
        QNetworkRequest authorised = request;
        authorised.setRawHeader("Authorization", "Bearer " + token->toUtf8());
        authorised.setRawHeader("X-API-Key", key->toLatin1());
        done(authorised);
    });
}
