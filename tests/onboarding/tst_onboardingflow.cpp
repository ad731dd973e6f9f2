/*
 * Exercises the logic of the first-run guide without its pages. A test sets up the account, the
 * stored defaults and the permission provider through the fixture, calls the flow as a page or the
 * application would, and reads back the stored step, the shown step and the flags. Sign-in changes
 * and permission requests finish in scheduled tasks, so the scheduler has to be moved on before
 * their results can be read. The stored step and the shown step are compared separately, because
 * the shown one can be corrected before the stored one is.
 */
#include "LogCapture.h"
#include "OnboardingFixture.h"
#include "defaults/DefaultsKeys.h"
#include "onboarding/OnboardingFlow.h"

#include <QtTest>

// The state of the first-run guide: steps, the back button, sign-in, permission checks and completion.
class OnboardingFlowTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<OnboardingFixture> f;
    std::unique_ptr<OnboardingFlow> flow;

    // Called again within a test, it stands for a new start: the new flow finds the sign-in and
    // the stored step already in place.
    void makeFlow()
    {
        flow = std::make_unique<OnboardingFlow>(*f->auth, f->defaults(), f->scheduler(), *f->permissions);
    }

    // Reads the raw setting, which can lie outside the range of pages, unlike shownStep(): with 9
    // stored and the person signed in, the shown step is 6.
    int storedStep() { return f->defaults().get(DefaultsKeys::currentOnboardingStep); }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<OnboardingFixture>(QStringLiteral("onboardingflow"));
        makeFlow();
    }

    void cleanup()
    {
        // The flow was built on objects of the fixture, so it has to go before them.
        flow.reset();
        f.reset();
    }

    void signedOutShowsOnlyTheSignInPage()
    {
        flow->handleAppear();
        QCOMPARE(flow->currentStep(), 1);
        QCOMPARE(flow->shownStep(), 1);
        QVERIFY(!flow->showBackButton());
        QVERIFY(!flow->showsIllustration());
    }

    void signingInMovesOnHalfASecondLater_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("after");
        // Step 1 is the sign-in page, so someone signed in has nothing to do there and moves to 2.
        // A stored 4 is kept.
        QTest::newRow("first run") << 1 << 2;
        QTest::newRow("resumes where it was") << 4 << 4;
        QTest::newRow("below the first step") << 0 << 2;
        // A step without a page falls back to the quick test at 6, not to the highest step, 8.
        QTest::newRow("past the last step") << 9 << 6;
    }

    void signingInMovesOnHalfASecondLater()
    {
        QFETCH(int, stored);
        QFETCH(int, after);
        f->defaults().set(DefaultsKeys::currentOnboardingStep, stored);
        flow->handleAppear();
        // The starting point for the last permission check: accessibility is granted only after
        // this, so a later true must come from a new check.
        QVERIFY(!flow->accessibilityPermissionGranted());
        f->provider->trusted = true;
        f->signIn();
        // The page already follows the sign-in; the stored step waits.
        QCOMPARE(flow->shownStep(), after);
        QCOMPARE(storedStep(), stored);
        // The two advances enclose the half second: at 0.49 the stored step is unchanged, at 0.51
        // it has moved.
        f->scheduler().advance(0.49);
        QCOMPARE(storedStep(), stored);
        f->scheduler().advance(0.02);
        QCOMPARE(storedStep(), after);
        QVERIFY(flow->accessibilityPermissionGranted()); // the permissions were checked again
        QCOMPARE(flow->showsIllustration(), after != 6);
        QCOMPARE(flow->activeAlert(), OnboardingFlow::Alert::none);
    }

    void shownSignedInAStepWithoutAPageIsBroughtIntoRange_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("shown");
        // Whether the back button shows. It is hidden at 2, since before that there is only the
        // sign-in page.
        QTest::addColumn<bool>("back");
        QTest::newRow("sign-in step") << 1 << 2 << false;
        QTest::newRow("zero") << 0 << 2 << false;
        QTest::newRow("model") << 2 << 2 << false;
        QTest::newRow("microphone") << 3 << 3 << true;
        QTest::newRow("practice") << 7 << 7 << true;
        QTest::newRow("beyond") << 9 << 6 << true;
    }

    void shownSignedInAStepWithoutAPageIsBroughtIntoRange()
    {
        QFETCH(int, stored);
        QFETCH(int, shown);
        QFETCH(bool, back);
        f->signIn();
        f->defaults().set(DefaultsKeys::currentOnboardingStep, stored);
        // The sign-in and the step come first, so this flow starts as it would for a person who is
        // already signed in.
        makeFlow();
        flow->handleAppear();
        QCOMPARE(flow->shownStep(), shown);
        // No scheduler time has passed since the sign-in, so handleAppear() itself wrote the
        // corrected step.
        QCOMPARE(storedStep(), shown);
        QCOMPARE(flow->showBackButton(), back);
        QCOMPARE(flow->showsIllustration(), shown != 6);
        flow->goBack();
        // A stored 3 goes back to 2, and 9, corrected to 6, goes to 5. At 2, where the button is
        // hidden, goBack() changes nothing.
        QCOMPARE(storedStep(), back ? shown - 1 : shown);
    }

    void signedOutTheBackButtonLowersTheStoredStep()
    {
        // Set after the flow was built and without a new one: the flow follows the stored value
        // instead of a copy from its construction.
        f->defaults().set(DefaultsKeys::currentOnboardingStep, 5);
        QVERIFY(flow->showBackButton());
        flow->goBack();
        QCOMPARE(storedStep(), 4);
        QCOMPARE(flow->shownStep(), 4); // the sign-in page stays; the view shows it while signed out
        f->defaults().set(DefaultsKeys::currentOnboardingStep, 1);
        QVERIFY(!flow->showBackButton());
    }

    void continueMovesThroughTheSteps()
    {
        f->signIn();
        flow->handleAppear();
        QCOMPARE(storedStep(), 2);
        for (int step = 2; step <= 5; ++step) {
            // The argument names the page that asks. It matches the stored step each time here, so
            // 2 becomes 3 and at the end 5 becomes 6.
            flow->continueFrom(step);
            QCOMPARE(storedStep(), step + 1);
        }
        flow->continueFrom(3); // a page no longer on screen changes nothing
        QCOMPARE(storedStep(), 6);
        // Set by hand, because continuing from 6 ends the guide instead of leading to 7.
        f->defaults().set(DefaultsKeys::currentOnboardingStep, 7);
        flow->continueFrom(7);
        QCOMPARE(storedStep(), 8);
    }

    void arrivingAtTheAccessibilityStepAllowsAnotherCheck()
    {
        f->signIn();
        f->defaults().set(DefaultsKeys::currentOnboardingStep, 4);
        makeFlow();
        // Starts after the flow is built, so the count covers only what the request and the later
        // steps log.
        LogCapture log;
        // Marks the trip to the settings at once and resets the prompt flag, which gives the first
        // log line. The prompt flag turns true only on the return to the application.
        flow->requestAccessibilityPermission();
        QVERIFY(flow->navigatingToSettingsForAccessibility());
        QVERIFY(!flow->hasShownAccessibilityPrompt());
        QCOMPARE(log.count(QStringLiteral("🔑 ONBOARDING: showAccessibilityPrompt changed to: false")), 1);
        f->scheduler().advance(0.5);
        flow->handleAppDidBecomeActive();
        QVERIFY(flow->hasShownAccessibilityPrompt());
        flow->continueFrom(4);
        QVERIFY(flow->navigatingToSettingsForAccessibility()); // leaving keeps the flags
        // Going from 5 to 4 counts as arriving at the accessibility step: both flags are cleared,
        // which logs the same line a second time.
        flow->goBack();
        QCOMPARE(storedStep(), 4);
        QVERIFY(!flow->navigatingToSettingsForAccessibility());
        QVERIFY(!flow->hasShownAccessibilityPrompt());
        QCOMPARE(log.count(QStringLiteral("🔑 ONBOARDING: showAccessibilityPrompt changed to: false")), 2);
    }

    void accessibilityRequestOpensTheSettingsOnce_data()
    {
        QTest::addColumn<bool>("switchesOn");
        QTest::newRow("service stays off") << false;
        QTest::newRow("service switched on") << true;
    }

    void accessibilityRequestOpensTheSettingsOnce()
    {
        QFETCH(bool, switchesOn);
        // Lets the request itself switch the service on, as opposed to the person doing it in the
        // settings.
        f->provider->trustAfterRequest = switchesOn;
        flow->requestAccessibilityPermission();
        f->scheduler().advance(0.5);
        QCOMPARE(flow->accessibilityPermissionGranted(), switchesOn);
        QCOMPARE(flow->accessibilityMissing(), !switchesOn);
        // The flow looks at the result half a second after the request. If access is there by
        // then, no settings are opened; otherwise they are opened exactly once.
        QCOMPARE(f->provider->opened.count(PermissionPane::accessibility), switchesOn ? 0 : 1);
    }

    // The page says what is missing, with its button to try again: no box on top of it.
    void returningWithoutAccessibilityLeavesItToThePage()
    {
        flow->requestAccessibilityPermission();
        f->scheduler().advance(0.5);
        flow->handleAppDidBecomeActive();
        QVERIFY(!flow->showAlert());
        QVERIFY(flow->accessibilityMissing());
        flow->handleAppDidBecomeActive();
        QVERIFY(!flow->showAlert());
        // Granted in the desktop's settings meanwhile: the next request's return finds it.
        flow->requestAccessibilityPermission();
        // No scheduler time passes between this grant and the check, so the return to the
        // application must look at accessibility by itself.
        f->provider->trusted = true;
        flow->handleAppDidBecomeActive();
        QVERIFY(!flow->showAlert());
        QVERIFY(flow->accessibilityPermissionGranted());
    }

    void returningWithoutAMicrophoneLeavesItToThePage()
    {
        // In these tests 2 makes the microphone count as missing and 3 as granted.
        f->provider->microphone = 2;
        flow->requestMicrophonePermission();
        // The microphone's answer comes through a scheduled task, due at once, so no time needs to
        // pass.
        f->scheduler().runDue();
        QVERIFY(!flow->microphonePermissionGranted());
        QVERIFY(flow->microphoneMissing());
        QVERIFY(flow->navigatingToSettingsForMicrophone());
        // Compares the whole list: one pane opened, once, and not the accessibility one.
        QCOMPARE(f->provider->opened, QList<PermissionPane>{PermissionPane::microphone});

        flow->handleAppDidBecomeActive();
        // The return ends the trip at once, but its microphone check is scheduled and gives its
        // result only after the next run of due tasks.
        QVERIFY(!flow->navigatingToSettingsForMicrophone());
        f->scheduler().runDue();
        // Not taken on the person's word: the microphone is checked, and is still missing. The page says
        // so; no box on top of it.
        QVERIFY(!flow->microphonePermissionGranted());
        QVERIFY(flow->microphoneMissing());
        QVERIFY(!flow->showAlert());
        flow->handleAppDidBecomeActive();
        f->scheduler().runDue();
        QVERIFY(!flow->showAlert());
    }

    void returningWithAMicrophoneGrantsIt()
    {
        f->provider->microphone = 2;
        flow->requestMicrophonePermission();
        f->scheduler().runDue();
        f->provider->microphone = 3; // plugged in meanwhile
        // Only this return can find the new microphone, since the request's own check has already
        // run and found none.
        flow->handleAppDidBecomeActive();
        f->scheduler().runDue();
        QVERIFY(flow->microphonePermissionGranted());
        QVERIFY(!flow->microphoneMissing());
        QVERIFY(!flow->showAlert());
    }

    void bothMissingOnReturnAreLeftToTheirPages()
    {
        f->provider->microphone = 2;
        flow->requestMicrophonePermission();
        flow->requestAccessibilityPermission();
        // Long enough for the accessibility request's delayed look; the microphone's task runs
        // along with it. Both trips are then open when the single return comes.
        f->scheduler().advance(0.5);
        flow->handleAppDidBecomeActive();
        f->scheduler().runDue();
        QVERIFY(!flow->navigatingToSettingsForMicrophone());
        QVERIFY(flow->microphoneMissing());
        QVERIFY(flow->accessibilityMissing());
        QVERIFY(!flow->showAlert());
    }

    void signingOutDuringTheGuideReportsTheFailedSignIn()
    {
        f->signIn();
        // Lets the run scheduled by the sign-in finish first, so the alert below can come only
        // from the sign-out.
        f->scheduler().advance(0.5);
        f->auth->signOut();
        // The sign-out is judged half a second later too, so nothing is reported yet.
        QVERIFY(!flow->showAlert());
        f->scheduler().advance(0.5);
        QVERIFY(flow->showAlert());
        QCOMPARE(flow->alertMessage(), QStringLiteral("Authentication failed. Please try again."));
    }

    void appearingAfterARestartChecksOnceAndClearsTheMark()
    {
        // Nobody is signed in here, so it is the mark alone that makes the appearance check the
        // permissions. Clearing it keeps the next appearance from checking for the same reason.
        f->defaults().set(DefaultsKeys::needsPermissionCheckAfterRestart, true);
        f->provider->trusted = true;
        flow->handleAppear();
        QVERIFY(flow->accessibilityPermissionGranted());
        QVERIFY(!f->defaults().get(DefaultsKeys::needsPermissionCheckAfterRestart));
    }

    void appearingChecksThePermissionsOnlyWhileTheGuideIsUnfinished_data()
    {
        QTest::addColumn<bool>("restartMark");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("checked");
        QTest::newRow("first run") << false << false << true << true;
        // Signed out, only the sign-in page shows; signing in checks the permissions.
        QTest::newRow("first run, signed out") << false << false << false << false;
        QTest::newRow("finished") << false << true << true << false;
        // The mark outweighs both other conditions: the guide is finished and nobody is signed in,
        // yet the permissions are checked.
        QTest::newRow("finished, after a restart") << true << true << false << true;
    }

    void appearingChecksThePermissionsOnlyWhileTheGuideIsUnfinished()
    {
        QFETCH(bool, restartMark);
        QFETCH(bool, completed);
        QFETCH(bool, signedIn);
        QFETCH(bool, checked);
        if (signedIn) {
            // The sign-in's own check finds nothing granted: only a check by the appearance sees the grants.
            f->provider->microphone = 2;
            f->signIn();
            // Uses up the half-second run of the sign-in while nothing is granted; left pending,
            // it could be mistaken for the check made by the appearance.
            f->scheduler().advance(1.0);
            QVERIFY(!flow->accessibilityPermissionGranted());
            QVERIFY(!flow->microphonePermissionGranted());
        }
        f->defaults().set(DefaultsKeys::needsPermissionCheckAfterRestart, restartMark);
        f->defaults().set(DefaultsKeys::hasCompletedOnboarding, completed);
        f->provider->trusted = true;
        f->provider->microphone = 3;
        flow->handleAppear();
        // The accessibility result is there at once, but the microphone's needs the scheduler to
        // run.
        f->scheduler().runDue();
        QCOMPARE(flow->accessibilityPermissionGranted(), checked);
        QCOMPARE(flow->microphonePermissionGranted(), checked);
        QVERIFY(!f->defaults().get(DefaultsKeys::needsPermissionCheckAfterRestart));
    }

    // Becoming active again without a trip to the settings checks nothing and reports nothing.
    void becomingActiveWithoutATripToTheSettingsChecksNothing()
    {
        // With the guide finished and no restart mark, the appearance itself checks nothing, so
        // any check seen later would come from becoming active.
        f->defaults().set(DefaultsKeys::hasCompletedOnboarding, true);
        flow->handleAppear();
        // Chosen so that a check of either kind would show: accessibility would turn up as granted
        // and the microphone as missing.
        f->provider->trusted = true;
        f->provider->microphone = 2;
        flow->handleAppDidBecomeActive();
        f->scheduler().runDue();
        QVERIFY(!flow->accessibilityPermissionGranted());
        QVERIFY(!flow->microphoneMissing());
        QVERIFY(!flow->accessibilityMissing());
        QVERIFY(!flow->showAlert());
    }

    // Each change of the sign-in schedules its own run, which reads the sign-in of its own moment: signed
    // in and out again within half a second, both runs find the person signed out.
    void eachSignInChangeIsJudgedWhenItsRunComes()
    {
        // Signing in at 0 makes a run due at 0.5, and signing out at 0.3 makes another due at 0.8.
        // The clock is read at 0.51, after the first run, and at 0.81, after the second.
        f->signIn();
        f->scheduler().advance(0.3);
        f->auth->signOut();
        f->scheduler().advance(0.21);
        QCOMPARE(storedStep(), 1);
        QVERIFY(flow->showAlert());
        // Without this the alert of the first run would still be up, and the last check would pass
        // even if the second run did nothing.
        flow->dismissAlert();
        f->scheduler().advance(0.3);
        QCOMPARE(storedStep(), 1);
        QVERIFY(flow->showAlert());
    }

    void finishingWritesTheKeysAndEndsTheFirstRun_data()
    {
        QTest::addColumn<int>("step");
        // Two steps end the guide: 6 for those who stop after the quick test, and 8 for those who
        // went through the practice pages.
        QTest::newRow("quick test") << 6;
        QTest::newRow("hands-free practice") << 8;
    }

    void finishingWritesTheKeysAndEndsTheFirstRun()
    {
        QFETCH(int, step);
        f->signIn();
        f->defaults().set(DefaultsKeys::currentOnboardingStep, step);
        QSignalSpy completed(flow.get(), &OnboardingFlow::completed);
        flow->continueFrom(step);
        QCOMPARE(completed.size(), 1);
        QVERIFY(f->defaults().get(DefaultsKeys::hasCompletedOnboarding));
        // Set on purpose at the end: the next appearance then checks the permissions once although
        // the guide is finished.
        QVERIFY(f->defaults().get(DefaultsKeys::needsPermissionCheckAfterRestart));
        // The first-run state of the account may change a little later than the stored keys, so it
        // is polled.
        QTRY_VERIFY(!f->auth->isFirstTimeUser());
        QCOMPARE(storedStep(), step); // kept
    }
};

QTEST_MAIN(OnboardingFlowTest)
#include "tst_onboardingflow.moc"
