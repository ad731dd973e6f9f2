#include "AccountFixture.h"
#include "PropertyCheck.h"
#include "account/AuthenticationManager.h"
#include "keychain/KeychainWorker.h"
#include "keychain/KeyringChanges.h"

#include <QLoggingCategory>
#include <QtTest>

#include <memory>

// Sign-ins and sign-outs with a keyring that locks and is unlocked, driven as the person and the desktop
// would, one step at a time, against what must hold of the person's sign-in. Steps are separated by ";":
// "signin yes" and "signin no" (the person signs in from the sign-in page; where the keyring is locked, its
// question is answered so), "signout", "lock" (the desktop locks the keyring), "unlock" (the person opens
// it at another program's question), "restart" (Talvo quits and starts again).
namespace {

const QStringList kinds{QStringLiteral("signin yes"), QStringLiteral("signin no"), QStringLiteral("signout"),
                        QStringLiteral("lock"),       QStringLiteral("unlock"),    QStringLiteral("restart")};
const QString service = QStringLiteral("com.talvo.app");

class Run
{
public:
    Run()
        : f(QStringLiteral("signout_properties"))
    {
        keyring.answer(true);
        Keychain::setShared(&keyring);
        start();
    }
    ~Run()
    {
        auth.reset();
        tokens.reset();
        Keychain::setShared(nullptr);
    }

    // Empty when every step kept what must hold; otherwise what broke, and after which step.
    QString run(const QStringList& steps)
    {
        for (qsizetype i = 0; i < steps.size(); ++i) {
            QString broken = perform(steps[i]);
            if (broken.isEmpty())
                broken = check();
            if (!broken.isEmpty())
                return QStringLiteral("after step %1 (%2): %3").arg(i + 1).arg(steps[i], broken);
        }
        return {};
    }

private:
    // What the steps alone say.
    struct Model
    {
        bool signedIn = false;
        bool keyringOpen = true;
        // The sign-in whose items the keyring holds as the signed-in one's.
        int current = 0;
        // A sign-out found the keyring locked: its sign-in is still to be deleted.
        bool leftOver = false;
    };

    void start()
    {
        auth.reset();
        tokens.reset();
        tokens = std::make_unique<TokenManager>();
        auth = std::make_unique<AuthenticationManager>(*tokens, opener);
        if (!auth->isAuthenticated())
            auth->startSignedOut();
        settle();
    }

    // Whatever was handed to the keychain is done, and its answers heard, once a call handed over now is.
    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            bool done = false;
            tokens->keychain().run([&done] { return KeychainWorker::Answer([&done] { done = true; }); });
            (void)QTest::qWaitFor([&done] { return done; }, 30000);
        }
    }

    // The Secret Service tells of a keyring locked or unlocked.
    void announceChange()
    {
        for (KeyringChanges* changes : auth->findChildren<KeyringChanges*>())
            Q_EMIT changes->changed();
    }

    QString perform(const QString& step)
    {
        if (step.startsWith(QStringLiteral("signin"))) {
            // Only the signed-out screens offer a sign-in.
            if (model.signedIn)
                return {};
            const bool yes = step.endsWith(QStringLiteral("yes"));
            const int signIn = ++signIns;
            FakeAccountService::Grant grant;
            grant.accessToken = QStringLiteral("access %1").arg(signIn);
            grant.refreshToken = QStringLiteral("refresh %1").arg(signIn);
            f.service.setGrant(grant);
            const int completedBefore = f.completed;
            auth->signInWithGoogle();
            auth->handleAuthRedirect(
                QUrl(QStringLiteral("com.talvo.oauth:/oauthredirect?access_token=access%20%1&"
                                    "refresh_token=refresh%20%1&expires_in=3600&"
                                    "refresh_token_expires_in=86400&user_id=42")
                         .arg(signIn)));
            if (!model.keyringOpen) {
                if (!QTest::qWaitFor([this] { return keyring.asking(); }, 30000))
                    return QStringLiteral("the keyring did not ask to be unlocked");
                keyring.answer(yes);
                // The service tells of the unlock before it answers the write that asked for it.
                if (yes)
                    announceChange();
            }
            if (model.keyringOpen || yes) {
                model.keyringOpen = true;
                model.signedIn = true;
                model.current = signIn;
                model.leftOver = false;
                (void)QTest::qWaitFor([&] { return f.completed > completedBefore; }, 10000);
            } else {
                (void)QTest::qWaitFor([this] { return !auth->signInError().isEmpty(); }, 10000);
            }
        } else if (step == QStringLiteral("signout")) {
            if (!model.signedIn)
                return {};
            auth->signOut();
            model.signedIn = false;
            model.leftOver = !model.keyringOpen;
        } else if (step == QStringLiteral("lock")) {
            if (!model.keyringOpen)
                return {};
            keyring.lock();
            model.keyringOpen = false;
            announceChange();
        } else if (step == QStringLiteral("unlock")) {
            if (model.keyringOpen)
                return {};
            keyring.answer(true);
            model.keyringOpen = true;
            model.leftOver = false;
            announceChange();
        } else if (step == QStringLiteral("restart")) {
            const int questionsBefore = keyring.questions();
            start();
            if (model.keyringOpen)
                model.leftOver = false;
            if (keyring.questions() != questionsBefore)
                return QStringLiteral("the start asked for the keyring");
        }
        settle();
        return {};
    }

    QString check()
    {
        if (auth->isAuthenticated() != model.signedIn)
            return model.signedIn ? QStringLiteral("signed out") : QStringLiteral("signed in");
        if (auth->currentUser().has_value() != model.signedIn)
            return model.signedIn ? QStringLiteral("no account shown") : QStringLiteral("an account shown");
        if (model.signedIn) {
            const QList<std::pair<QString, QString>> expected{
                {AuthenticationManager::userIdKey, QStringLiteral("42")},
                {TokenManager::accessTokenKey, QStringLiteral("access %1").arg(model.current)},
                {TokenManager::refreshTokenKey, QStringLiteral("refresh %1").arg(model.current)}};
            for (const auto& [key, value] : expected)
                if (keyring.stored(key) != value)
                    return QStringLiteral("the keyring's %1 is \"%2\", not the sign-in's")
                        .arg(key, keyring.stored(key));
        } else if (!model.leftOver) {
            const QStringList keys = TokenManager::storedKeys() << AuthenticationManager::userIdKey;
            for (const QString& key : keys)
                if (!keyring.stored(key).isEmpty())
                    return QStringLiteral("the keyring still holds %1 of a sign-out").arg(key);
        }
        return {};
    }

    AccountFixture f;
    LockedKeychain keyring;
    RecordingOpener opener;
    std::unique_ptr<TokenManager> tokens;
    std::unique_ptr<AuthenticationManager> auth;
    Model model;
    int signIns = 0;
};

QStringList parse(const QString& text)
{
    QStringList steps;
    for (const QString& part : text.split(u';', Qt::SkipEmptyParts))
        steps << part.simplified();
    return steps;
}

} // namespace

class SignOutPropertiesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The account layer's log lines of a hundred runs would hide the shrunk case.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("talvo.*=false")); }

    void aSignInIsNeverLostAndASignOutEnds()
    {
        const auto property = [] {
            const auto drawn = *rc::gen::container<std::vector<int>>(rc::gen::inRange(0, int(kinds.size())));
            QStringList steps;
            for (const int kind : drawn)
                steps << kinds[kind];
            RC_LOG() << steps.join(QStringLiteral("; ")).toStdString() << "\n";
            Run run;
            RC_ASSERT(run.run(steps).toStdString() == std::string());
        };
        TALVO_CHECK_PROPERTY("sign-in and sign-out", 40, property);
    }

    // Sequences the property above found, kept as they were shrunk.
    void sequencesFoundBefore_data()
    {
        QTest::addColumn<QString>("steps");
        // Found before a sign-in ended the wait of a sign-out on a locked keyring: the unlock at the
        // sign-in's own question deleted the new user id as what the sign-out left.
        QTest::newRow("a sign-in that unlocks the keyring after a sign-out on it")
            << QStringLiteral("signin yes; lock; signout; signin yes");
    }

    void sequencesFoundBefore()
    {
        QFETCH(QString, steps);
        Run run;
        const QString broken = run.run(parse(steps));
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
    }
};

QTEST_MAIN(SignOutPropertiesTest)
#include "tst_signout_properties.moc"
