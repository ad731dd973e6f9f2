#include "account/LeftSignIn.h"

#include "account/AuthUtils.h"
#include "account/AuthenticationManager.h"
#include "account/TokenManager.h"
#include "keychain/Keychain.h"

#include <QStringList>
#include <QWidget>

QString LeftSignIn::note(const QHash<QString, QString>& tokenDigests, std::optional<qint64> userId)
{
    QStringList parts;
    // The refresh token first: it names the sign-in, the others its items.
    for (const QString& key :
         QStringList{TokenManager::refreshTokenKey, TokenManager::accessTokenKey, TokenManager::expirationKey,
                     TokenManager::refreshTokenExpirationKey})
        if (const QString digest = tokenDigests.value(key); !digest.isEmpty())
            parts << key + u':' + digest;
    if (userId && *userId != 0)
        parts << AuthenticationManager::userIdKey + u':' + QString::number(*userId);
    return parts.join(u' ');
}

LeftSignIn::LeftSignIn(const QString& note)
{
    for (const QString& part : note.split(u' ', Qt::SkipEmptyParts))
        if (const qsizetype colon = part.indexOf(u':'); colon > 0)
            m_named.insert(part.left(colon), part.mid(colon + 1));
}

LeftSignIn::Found LeftSignIn::look(const QString& key) const
{
    const Result<QString> value = Keychain::shared().loadUnlocked(AuthUtils::serviceName(), key);
    if (!value) {
        if (value.error().code == int(KeychainError::locked))
            return Found::locked;
        return value.error().code == int(KeychainError::notFound) ? Found::none : Found::unknown;
    }
    const QString named = m_named.value(key);
    const bool same = key == AuthenticationManager::userIdKey ? *value == named
                                                              : TokenManager::tokenDigest(*value) == named;
    return same ? Found::named : Found::other;
}

void LeftSignIn::remove(const QStringList& keys, Finish& finish)
{
    const AuthUtils::Removal removal = AuthUtils::removeUnlocked(keys);
    finish.deletedAny = finish.deletedAny || removal.removedAny;
    if (removal.locked) {
        finish.outcome = Outcome::locked;
    } else if (!removal.failure.isEmpty() && finish.outcome == Outcome::finished) {
        finish.outcome = Outcome::unknown;
        finish.failure = removal.failure;
    }
}

void LeftSignIn::act(Found found, const QStringList& named, Finish& finish)
{
    switch (found) {
    case Found::named:
        remove(named, finish);
        break;
    case Found::other:
        finish.anotherSignInStays = true;
        break;
    case Found::locked:
        finish.outcome = Outcome::locked;
        break;
    case Found::unknown:
        finish.outcome = Outcome::unknown;
        break;
    case Found::none:
        break;
    }
}

LeftSignIn::Finish LeftSignIn::finish() const
{
    Finish finish;
    const QStringList tokenKeys = TokenManager::storedKeys();
    const QString refreshKey = TokenManager::refreshTokenKey;
    const QString userIdKey = AuthenticationManager::userIdKey;

    const bool namesEachToken = names(TokenManager::accessTokenKey) || names(TokenManager::expirationKey) ||
                                names(TokenManager::refreshTokenExpirationKey);
    if (!namesEachToken) {
        // A note of an earlier version, or one written before the tokens were read, names the sign-in by its
        // refresh token or only its user: the first of them stored decides, and the items it does not name
        // go with it.
        for (const QString& key : {refreshKey, userIdKey}) {
            if (!names(key))
                continue;
            if (const Found found = look(key); found != Found::none) {
                act(found, tokenKeys + QStringList{userIdKey}, finish);
                return finish;
            }
        }
        remove(tokenKeys + QStringList{userIdKey}, finish);
        return finish;
    }

    // Item by item: another sign-in stored since, whole or in part (a sign-in stores its user id first and
    // its refresh token after its access token), keeps every item it wrote.
    Found refresh = Found::none;
    for (const QString& key : tokenKeys) {
        if (!names(key))
            continue;
        const Found found = look(key);
        if (key == refreshKey)
            refresh = found;
        act(found, {key}, finish);
        if (finish.outcome != Outcome::finished)
            return finish;
    }
    // The user id names the account, not the sign-in: one stored with another refresh token is that
    // sign-in's.
    if (names(userIdKey)) {
        if (refresh == Found::other)
            finish.anotherSignInStays = true;
        else
            act(look(userIdKey), {userIdKey}, finish);
    }
    return finish;
}
