#pragma once

#include "account/AuthError.h"
#include "account/UserProfile.h"
#include "keychain/KeyringChanges.h"
#include "scheduler/Scheduler.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
class QWidget;
class TokenManager;
class UrlOpener;

// The sign-in state of the process: whether a user counts as signed in and that user's profile. Sign-in
// opens the account service's page in the user's browser; the page ends at the "com.talvo.oauth" callback,
// which the desktop hands to a second Talvo that forwards it here (handleAuthRedirect). Only a callback that
// answers a sign-in started by this process, within signInTimeLimit seconds, is taken, and only once.
// All members are used on the main thread.
class AuthenticationManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)
    Q_PROPERTY(
        bool isFirstTimeUser READ isFirstTimeUser WRITE setIsFirstTimeUser NOTIFY isFirstTimeUserChanged)
    Q_PROPERTY(bool isSignInPending READ isSignInPending NOTIFY isSignInPendingChanged)
    Q_PROPERTY(QString signInError READ signInError NOTIFY signInErrorChanged)

public:
    static inline const QString callbackScheme = QStringLiteral("com.talvo.oauth");
    static inline const QString redirectUri = QStringLiteral("com.talvo.oauth:/oauthredirect");
    static inline const QString userIdKey = QStringLiteral("userId");
    static inline const QString authenticationCompleted = QStringLiteral("authenticationCompleted");
    static inline const QString userDidLogout = QStringLiteral("userDidLogout");
    // How long a started sign-in waits for its callback.
    static constexpr double signInTimeLimit = 300.0;
    static constexpr int requestTimeoutMs = 60000;

    // Loads the stored profile: a stored profile alone makes the user count as signed in at start.
    AuthenticationManager(TokenManager& tokens, UrlOpener& opener, QNetworkAccessManager* network = nullptr,
                          QObject* parent = nullptr);
    ~AuthenticationManager() override;

    bool isAuthenticated() const { return m_isAuthenticated; }
    const std::optional<UserProfile>& currentUser() const { return m_currentUser; }
    bool isFirstTimeUser() const;
    void setIsFirstTimeUser(bool value);
    bool isSignInPending() const { return m_signInDeadline != 0; }
    // Why the last sign-in could not start (no account service configured, no browser); empty otherwise.
    QString signInError() const { return m_signInError; }
    // The window the sign-in was started from; the shell raises it when the callback arrives.
    QWidget* presentationAnchor() const { return m_presentationAnchor; }

    // Opens the sign-in page in the browser and waits for its callback. Returns at once.
    void signInWithGoogle(QWidget* window = nullptr);
    // Stops waiting for the callback of a started sign-in.
    void cancelSignIn();
    // Takes a "com.talvo.oauth" callback apart and, when it is complete and answers a pending sign-in, stores
    // the credentials and fetches the profile. Returns at once.
    void handleAuthRedirect(const QUrl& url);
    // Fetches the signed-in user's profile; ends with "authenticationCompleted" (except when no valid user id
    // is stored).
    void fetchUserProfile();
    void signOut();
    // For a start that is not signed in (no stored profile, or one that does not decode): the stored sign-in
    // is not read this run, so nothing is refreshed or sent while the screens say signed out. It is deleted
    // only where a sign-out of this Talvo could not finish deleting it (it left its mark in the settings),
    // and only when the settings were read soundly and hold no profile; off the main thread, asking no locked
    // keyring to unlock. Whatever else the keyring holds stays, for a later start that finds its profile.
    void startSignedOut();
    void completeFirstTimeAuthentication();
    void saveUserProfile(const UserProfile& profile);
    void loadUserProfile();

    // What a complete callback carries.
    struct Credentials
    {
        QString accessToken;
        QString refreshToken;
        double expiresIn = 0;
        double refreshTokenExpiresIn = 0;
        QString userId;
    };

    // The credentials of a callback address; none unless every item is present and well formed.
    static std::optional<Credentials> parseCallback(const QUrl& url);

Q_SIGNALS:
    void isAuthenticatedChanged(bool isAuthenticated);
    void currentUserChanged();
    void isFirstTimeUserChanged(bool isFirstTimeUser);
    void isSignInPendingChanged(bool isSignInPending);
    void signInErrorChanged(const QString& signInError);

private:
    void storeCredentials(const Credentials& credentials);
    void userIdStored(const Credentials& credentials, quint64 session, const AuthResult<void>& saved);
    void requestProfile(quint64 session);
    void requestProfileOf(quint64 session, const std::optional<QString>& storedId);
    void profileFailed(quint64 session, const QString& description);
    // Deletes the sign-in's keychain items; the mark goes once they are known gone, unless a sign-in came
    // meanwhile (it takes the mark away itself).
    void deleteStoredSignIn(const QString& goneLine, const QString& lockedLine);
    // Deletes the sign-in an unfinished sign-out left, while the keychain still holds it, and while this run
    // is signed out with no profile; on a locked keyring, again as soon as it is unlocked.
    void finishLeftSignOut();
    void watchForUnlock();
    void stopWatchingForUnlock();
    static void clearSignOutMark();
    void setIsAuthenticated(bool value);
    void setCurrentUser(const std::optional<UserProfile>& profile);
    void setSignInError(const QString& message);
    void endPendingSignIn();

    TokenManager& m_tokens;
    UrlOpener& m_opener;
    QNetworkAccessManager* m_network = nullptr;
    bool m_isAuthenticated = false;
    std::optional<UserProfile> m_currentUser;
    QPointer<QWidget> m_presentationAnchor;
    QString m_signInError;
    Scheduler::TimerId m_signInDeadline = 0;
    // Bumped by every sign-in stored and every sign-out: a profile answer or a keychain answer of an earlier
    // session is dropped.
    quint64 m_session = 0;
    // The user id the sign-in of this session stored, as its callback gave it.
    QString m_signedInUserId;
    // Watched while a sign-out's deletion waits for a locked keyring.
    QPointer<KeyringChanges> m_keyringChanges;
    bool m_finishingSignOut = false;
};
