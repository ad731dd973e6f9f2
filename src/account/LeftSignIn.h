#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// The sign-in a sign-out could not finish deleting (the keyring was locked), as its note in the settings
// names it: per keychain item, what the item held as far as the signing-out run knew (each token by its
// SHA-256, the user id as it is). The keyring is shared by every set-up of Talvo, and a sign-in may be stored
// in it since, by this set-up or another: finishing deletes only what the note names, never such a sign-in.
class LeftSignIn
{
public:
    // The note naming these token items (item key to the SHA-256 of its value, see
    // TokenManager::tokenDigest) and this user.
    static QString note(const QHash<QString, QString>& tokenDigests, std::optional<qint64> userId);
    explicit LeftSignIn(const QString& note);

    // Whether the note names anything at all (an earlier version's mark names nothing).
    bool isEmpty() const { return m_named.isEmpty(); }

    enum class Outcome
    {
        finished, // what the note names is gone, or another sign-in's items hold their places
        locked,   // the keyring is locked: nothing more can be told until it is unlocked
        unknown,  // the keychain could not be read, or an item not deleted
    };
    struct Finish
    {
        Outcome outcome = Outcome::finished;
        bool deletedAny = false;
        // An item named holds another sign-in's value: it stays.
        bool anotherSignInStays = false;
        QString failure;
    };
    // Deletes each item that still holds what the note names, asking no locked keyring to unlock; on the
    // keychain worker, in one call, so that nothing the account layer writes comes between a look and its
    // deletion.
    Finish finish() const;

private:
    // What an item the note names holds now.
    enum class Found
    {
        named,
        other,
        none,
        locked,
        unknown,
    };
    Found look(const QString& key) const;
    // What finding `found` in an item the note names does: it holds what the note names, so the items
    // `named` go; it holds another sign-in's value, which stays; or the finish ends (locked, unknown).
    static void act(Found found, const QStringList& named, Finish& finish);
    // Deletes the items, asking no locked keyring to unlock, and counts the outcome into `finish`.
    static void remove(const QStringList& keys, Finish& finish);
    bool names(const QString& key) const { return m_named.contains(key); }

    QHash<QString, QString> m_named;
};
