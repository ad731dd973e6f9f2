/*
 * Drives a whole `TalvoApp` through its first run: the guide appears, a sign-in redirect moves it
 * from step 1 to step 2, and its last button swaps it for the content page. `init()` builds the
 * account fixture, path roots, token store and authentication manager afresh for each test. The
 * test then lends the last two to the application by raw pointer, so `cleanup()` has to take
 * things down in reverse.
 */
#include "../account/AccountFixture.h"
#include "account/AuthenticationManager.h"
#include "app/TalvoApp.h"
#include "defaults/DefaultsKeys.h"
#include "main_window/MainWindow.h"
#include "onboarding/OnboardingFlow.h"
#include "onboarding/OnboardingView.h"
#include "paths/AppPaths.h"

#include <QPushButton>
#include <QtTest>

// The first-run guide inside the application: it fills the main window on a first run, and finishing it
// shows the window's content in the same process.
class OnboardingShellTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AccountFixture> f;
    std::unique_ptr<TokenManager> tokens;
    RecordingOpener opener;
    std::unique_ptr<AuthenticationManager> auth;
    std::unique_ptr<TalvoApp> talvo;

private Q_SLOTS:
    void initTestCase() { TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server"); }

    void init()
    {
        f = std::make_unique<AccountFixture>(QStringLiteral("onboardingshell"));
        const QString root = TestServices::scratchDir(QStringLiteral("onboardingshell-files"));
        // Set before the token store, the authentication manager and the application exist, so a
        // path they look up falls under the scratch folder.
        AppPaths::setRoots(
            {root + QStringLiteral("/data"), root + QStringLiteral("/cache"), root + QStringLiteral("/run")});
        tokens = std::make_unique<TokenManager>();
        auth = std::make_unique<AuthenticationManager>(*tokens, opener);
    }

    void cleanup()
    {
        // The application goes first because it was given plain pointers to `auth` and `tokens`;
        // `auth` in turn was built on a reference to `*tokens`.
        talvo.reset();
        auth.reset();
        tokens.reset();
        AppPaths::resetRoots();
        f.reset();
    }

    void finishingTheGuideShowsTheContentWithoutARestart()
    {
        const FakeAccountService::Grant g = f->service.grant();
        TalvoApp::Options options;
        options.startHotkeys = false;
        options.tokens = tokens.get();
        options.auth = auth.get();
        talvo = std::make_unique<TalvoApp>(std::move(options));
        talvo->showMainWindow();
        f->scheduler.advance(11);
        QCOMPARE(talvo->currentPage(), TalvoApp::Page::Onboarding);
        auto* guide = talvo->mainWindow()->findChild<OnboardingView*>();
        QVERIFY(guide);
        QCOMPARE(guide->pageStep(), 1);

        auth->signInWithGoogle();
        // Both tokens go into one `arg()` call, which fills the markers in a single pass. Chained
        // calls could corrupt them: a "/" in the first token is encoded as "%2F", whose "%2" the
        // second call would replace.
        talvo->handleIncomingURLs({QUrl(
            QStringLiteral("com.talvo.oauth:/oauthredirect?access_token=%1&refresh_token=%2&expires_in=3600"
                           "&refresh_token_expires_in=86400&user_id=42")
                .arg(QString::fromLatin1(QUrl::toPercentEncoding(g.accessToken)),
                     QString::fromLatin1(QUrl::toPercentEncoding(g.refreshToken))))});
        QTRY_VERIFY(auth->isAuthenticated());
        f->scheduler.advance(0.5);
        // Signed in, the guide stays until it is finished.
        QCOMPARE(talvo->currentPage(), TalvoApp::Page::Onboarding);
        QCOMPARE(guide->pageStep(), 2);

        guide->flow().setCurrentStep(OnboardingFlow::quickTestStep);
        QPushButton* finish = nullptr;
        // Matched by visible label, so rewording the button leaves `finish` null and fails the
        // check below.
        for (QPushButton* button : guide->page()->findChildren<QPushButton*>()) {
            if (button->isVisibleTo(guide) && button->text() == QStringLiteral("Get Started"))
                finish = button;
        }
        QVERIFY(finish);
        finish->click();
        QTRY_COMPARE(talvo->currentPage(), TalvoApp::Page::Content);
        // The guide must be gone from the window, not just hidden, so `guide` is not used from
        // here on.
        QVERIFY(!talvo->mainWindow()->findChild<OnboardingView*>());
        QVERIFY(!f->defaults->get(DefaultsKeys::isFirstTimeUser));
        QVERIFY(f->defaults->get(DefaultsKeys::hasCompletedOnboarding));
    }
};

QTEST_MAIN(OnboardingShellTest)
#include "tst_onboardingshell.moc"
