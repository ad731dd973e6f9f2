#include "DrawnColour.h"
#include "HttpFake.h"
#include "OnboardingFixture.h"
#include "Screenshots.h"
#include "defaults/DefaultsKeys.h"
#include "onboarding/ModelDownloadStep.h"
#include "onboarding/OnboardingFlow.h"
#include "onboarding/OnboardingView.h"
#include "onboarding/OnboardingWidgets.h"
#include "onboarding/PermissionStep.h"
#include "onboarding/StepIllustrationPane.h"
#include "settings/SignInView.h"
#include "ui/ReturnPressesButtons.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QtTest>

// The first-run guide on screen: the pages of each step, the back button, the download bar, the
// illustration pane, and the way out into the ordinary window.
class OnboardingViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<OnboardingFixture> f;
    std::unique_ptr<OnboardingView> view;
    HttpFake repository;

    void show()
    {
        view = std::make_unique<OnboardingView>(f->services());
        view->resize(1150, 600);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    void signInAndSettle()
    {
        f->signIn();
        f->scheduler().advance(0.5);
    }

    // The view once what changed on it is laid out.
    OnboardingView* settled() const
    {
        for (int turn = 0; turn < 2; ++turn) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
        return view.get();
    }

    // The permission page on screen, if the step shows one.
    PermissionStep* permissionStep() const { return qobject_cast<PermissionStep*>(view->page()); }

    template <typename T = QPushButton>
    T* control(const QString& name) const
    {
        for (T* candidate : view->page()->findChildren<T*>(name)) {
            if (candidate->isVisibleTo(view.get()))
                return candidate;
        }
        return nullptr;
    }

    void press(const QString& name)
    {
        QPushButton* button = control(name);
        QVERIFY2(button, qPrintable(name));
        QVERIFY(button->isEnabled());
        button->click();
    }

    // The model repository on loopback answers with `response`.
    void serveModel(const HttpFake::Response& response)
    {
        repository.route("GET", QStringLiteral("/m/resolve/main/*"), response);
        f->defaults().set(DefaultsKeys::modelRepositoryURL,
                          repository.url(QStringLiteral("/m/resolve/main/")).toString());
        f->whisper->refreshAvailableModels();
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server");
        // As in the application: Return presses a focused button.
        ReturnPressesButtons::install();
        QVERIFY(repository.start());
    }

    void init() { f = std::make_unique<OnboardingFixture>(QStringLiteral("onboardingview")); }

    void cleanup()
    {
        view.reset();
        f.reset();
    }

    void walksThroughEveryStepAndEndsInTheWindowContent()
    {
        serveModel(HttpFake::Response{.status = 200, .body = QByteArray(200'000, 'm'), .delayMs = 300});
        f->provider->trusted = false;
        f->provider->trustAfterRequest = true;
        show();
        // Signed out: the sign-in page across the whole window.
        QVERIFY(qobject_cast<SignInView*>(view->page()));
        QVERIFY(!view->illustrationPane()->isVisible());
        QVERIFY(!view->backButton()->isVisible());
        QVERIFY(!view->downloadStrip()->isVisible());

        signInAndSettle();
        QCOMPARE(view->pageStep(), 2);
        QVERIFY(view->illustrationPane()->isVisible());
        QTRY_VERIFY(qAbs(view->page()->width() + 24 - view->illustrationPane()->width()) <= 1);
        QVERIFY(!view->backButton()->isVisible());
        QVERIFY(!control(QStringLiteral("continueButton"))->isEnabled());

        press(QStringLiteral("downloadButton"));
        // At once: the bar shows, the button goes, and the person may go on.
        QVERIFY(view->downloadStrip()->isVisible());
        QVERIFY(!control(QStringLiteral("downloadButton")));
        press(QStringLiteral("continueButton"));
        QCOMPARE(view->pageStep(), 3);
        QVERIFY(view->downloadStrip()->isVisible()); // the download goes on beside the next pages
        QVERIFY(view->backButton()->isVisible());

        // A microphone is there: granted without a press.
        QTRY_VERIFY(permissionStep()->showsGrantedForm());
        press(QStringLiteral("continueButton"));
        QCOMPARE(view->pageStep(), 4);
        press(QStringLiteral("requestButton"));
        f->scheduler().advance(0.5);
        QVERIFY(permissionStep()->showsGrantedForm());
        QCOMPARE(f->provider->opened, QList<PermissionPane>{});
        press(QStringLiteral("continueButton"));
        QCOMPARE(view->pageStep(), 5);
        press(QStringLiteral("continueButton"));
        QCOMPARE(view->pageStep(), 6);
        QVERIFY(!view->illustrationPane()->isVisible());

        QTRY_VERIFY(!f->whisper->isDownloading());
        QVERIFY(!view->downloadStrip()->isVisible());
        QVERIFY(f->whisper->availableModels().first().isAvailable);

        QSignalSpy firstRun(f->auth.get(), &AuthenticationManager::isFirstTimeUserChanged);
        press(QStringLiteral("continueButton"));
        QTRY_COMPARE(firstRun.size(), 1);
        QVERIFY(!f->auth->isFirstTimeUser());
        QVERIFY(f->defaults().get(DefaultsKeys::hasCompletedOnboarding));
        QCOMPARE(f->defaults().get(DefaultsKeys::currentOnboardingStep), 6);
    }

    // A download that runs while the person is signed out (started before a sign-out) shows above the
    // sign-in page too, and the strip goes when it ends.
    void theSignInPageShowsARunningDownload()
    {
        serveModel(HttpFake::Response{.status = 404, .body = "missing", .delayMs = 300});
        show();
        QVERIFY(qobject_cast<SignInView*>(view->page()));
        QVERIFY(!view->downloadStrip()->isVisible());
        f->whisper->downloadModel();
        QVERIFY(view->downloadStrip()->isVisible());
        QVERIFY(view->downloadStrip()->textLabel()->isVisible());
        // Above the page, not over it.
        settled();
        QVERIFY(view->downloadStrip()->mapTo(view.get(), QPoint(0, view->downloadStrip()->height())).y() <=
                view->page()->mapTo(view.get(), QPoint(0, 0)).y());
        QTRY_VERIFY(!f->whisper->isDownloading());
        QVERIFY(!view->downloadStrip()->isVisible());
    }

    void backButtonReturnsToTheStepBefore()
    {
        f->defaults().set(DefaultsKeys::currentOnboardingStep, 4);
        show();
        signInAndSettle();
        QCOMPARE(view->pageStep(), 4);
        view->backButton()->click();
        QCOMPARE(view->pageStep(), 3);
        view->backButton()->click();
        QCOMPARE(view->pageStep(), 2);
        QVERIFY(!view->backButton()->isVisible());
    }

    // The back button is reached with Shift+Tab from the page and pressed with Space.
    void theBackButtonWorksFromTheKeyboard()
    {
        f->provider->trusted = true;
        f->defaults().set(DefaultsKeys::currentOnboardingStep, 4);
        show();
        signInAndSettle();
        QVERIFY(!view->backButton()->accessibleName().isEmpty());
        QTRY_COMPARE(view->focusWidget(), control(QStringLiteral("continueButton")));
        for (int presses = 0; presses < 10 && view->focusWidget() != view->backButton(); ++presses)
            QTest::keyClick(view->focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(view->focusWidget(), view->backButton());
        QTest::keyClick(view->backButton(), Qt::Key_Space);
        QCOMPARE(view->pageStep(), 3);
        QCOMPARE(f->defaults().get(DefaultsKeys::currentOnboardingStep), 3);
    }

    // Authorised while the page still shows the request: a press grants at once, with no prompt and no
    // trip to the settings.
    void aPressWhileAlreadyAuthorisedGrantsAtOnce()
    {
        f->provider->microphone = 2;
        f->defaults().set(DefaultsKeys::currentOnboardingStep, 3);
        show();
        signInAndSettle();
        auto* page = permissionStep();
        QVERIFY(page);
        QVERIFY(!page->showsGrantedForm());
        f->provider->microphone = 3; // allowed elsewhere, with no check since
        press(QStringLiteral("requestButton"));
        f->scheduler().runDue();
        QTRY_VERIFY(permissionStep() && permissionStep()->showsGrantedForm());
        QCOMPARE(f->provider->microphonePrompts, 0);
        QVERIFY(f->provider->opened.isEmpty());
        QVERIFY(control(QStringLiteral("continueButton")));
    }

    // Return goes on: the focus starts on the page's forward button, not on the back button.
    void theForwardButtonHasTheFocus_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("button");
        QTest::newRow("microphone") << 3 << "continueButton";
        QTest::newRow("accessibility") << 4 << "continueButton";
        QTest::newRow("key") << 5 << "continueButton";
        QTest::newRow("accessibility not granted") << 4 << "requestButton";
    }

    void theForwardButtonHasTheFocus()
    {
        QFETCH(int, step);
        QFETCH(QString, button);
        f->provider->trusted = button == QStringLiteral("continueButton");
        f->defaults().set(DefaultsKeys::currentOnboardingStep, step);
        show();
        signInAndSettle();
        QCOMPARE(view->pageStep(), step);
        QTRY_VERIFY(control(button));
        QTRY_COMPARE(view->focusWidget(), control(button));
        // What a screen reader reads of the page is words, never the name of a picture's file.
        for (const QWidget* widget : view->page()->findChildren<QWidget*>()) {
            const QString name = widget->accessibleName();
            QVERIFY2(!name.contains(QStringLiteral(".fill")), qPrintable(name));
        }
    }

    // Return presses the focused button on every page of the guide, as Space does, default button or not.
    void returnPressesTheFocusedButton_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("button");
        QTest::newRow("Download Model") << 2 << "downloadButton";
        QTest::newRow("Continue") << 3 << "continueButton";
        QTest::newRow("back") << 3 << "backButton";
        QTest::newRow("Get Started before the test passed") << 6 << "continueButton";
    }

    void returnPressesTheFocusedButton()
    {
        QFETCH(int, step);
        QFETCH(QString, button);
        serveModel(HttpFake::Response::neverAnswer());
        f->provider->trusted = true;
        f->defaults().set(DefaultsKeys::currentOnboardingStep, step);
        show();
        signInAndSettle();
        QCOMPARE(view->pageStep(), step);
        QAbstractButton* pressed = nullptr;
        for (QAbstractButton* candidate : view->findChildren<QAbstractButton*>(button))
            if (candidate->isVisibleTo(view.get()))
                pressed = candidate;
        QVERIFY2(pressed, qPrintable(button));
        QSignalSpy clicks(pressed, &QAbstractButton::clicked);
        pressed->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(pressed->hasFocus());
        QTest::keyClick(pressed, Qt::Key_Return);
        QTRY_COMPARE(clicks.size(), 1);
    }

    // The speech-model page by keyboard alone: after the sign-in the keyboard is on "Download Model", then on
    // Continue as the download runs, and still there when the model is ready; Return goes on each time.
    void theSpeechModelPageWorksByKeyboardAlone_data()
    {
        QTest::addColumn<bool>("finishes");
        QTest::addColumn<bool>("dark");
        QTest::newRow("going on while it downloads") << false << false;
        QTest::newRow("going on once the model is ready") << true << false;
        QTest::newRow("going on once the model is ready, dark") << true << true;
    }
    void theSpeechModelPageWorksByKeyboardAlone()
    {
        QFETCH(bool, finishes);
        QFETCH(bool, dark);
        const QPalette before = QApplication::palette();
        QApplication::setPalette(Screenshots::schemePalette(dark));
        const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
        const QString scheme = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        serveModel(finishes ? HttpFake::Response{.status = 200,
                                                 .body = QByteArray("lmgg\x01\x00\x00\x00", 8),
                                                 .delayMs = 300}
                            : HttpFake::Response::neverAnswer());
        show();
        signInAndSettle();
        QTRY_VERIFY(control(QStringLiteral("downloadButton")));
        QPushButton* download = control(QStringLiteral("downloadButton"));
        QTRY_COMPARE(QApplication::focusWidget(), download);
        if (finishes) {
            view->resize(860, 560);
            QVERIFY(Screenshots::save(settled(), QStringLiteral("onboarding"),
                                      QStringLiteral("guide-2-keyboard-on-download") + scheme));
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!control(QStringLiteral("downloadButton")));
        QPushButton* next = control(QStringLiteral("continueButton"));
        QVERIFY(next && next->isEnabled());
        QTRY_COMPARE(QApplication::focusWidget(), next);
        if (finishes) {
            QTRY_VERIFY(control<QLabel>(QStringLiteral("modelReady")));
            settled();
            QCOMPARE(QApplication::focusWidget(), next);
            QVERIFY(Screenshots::save(view.get(), QStringLiteral("onboarding"),
                                      QStringLiteral("guide-2-ready-keyboard-on-continue") + scheme));
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(view->pageStep(), 3);
    }

    // The button the guide puts the keyboard on shows the focus ring, as after a Tab, also to a person who
    // got there with Return alone. (The forward buttons are drawn as their page's default, which marks them
    // already; "Download Model" is not.)
    void theButtonGivenTheKeyboardShowsItsRing_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("button");
        QTest::newRow("Download Model") << 2 << "downloadButton";
    }
    void theButtonGivenTheKeyboardShowsItsRing()
    {
        QFETCH(int, step);
        QFETCH(QString, button);
        serveModel(HttpFake::Response::neverAnswer());
        f->provider->trusted = true;
        f->defaults().set(DefaultsKeys::currentOnboardingStep, step);
        show();
        signInAndSettle();
        QCOMPARE(view->pageStep(), step);
        QTRY_VERIFY(control(button));
        QPushButton* given = control(button);
        QTRY_COMPARE(QApplication::focusWidget(), given);
        QVERIFY(!given->isDefault());
        settled();
        const QImage ringed = given->grab().toImage();
        given->clearFocus();
        QVERIFY(!given->hasFocus());
        const QImage plain = given->grab().toImage();
        QVERIFY2(ringed != plain, "the focused button looks as it does without the keyboard");
    }

    // The rows of a page's list of benefits line their symbols up in one column.
    void benefitSymbolsLineUp_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("microphone") << 3;
        QTest::newRow("accessibility") << 4;
        QTest::newRow("key") << 5;
    }

    void benefitSymbolsLineUp()
    {
        QFETCH(int, step);
        f->defaults().set(DefaultsKeys::currentOnboardingStep, step);
        show();
        signInAndSettle();
        QCOMPARE(view->pageStep(), step);
        QCoreApplication::processEvents();
        const QList<PermissionBenefitRow*> rows = view->page()->findChildren<PermissionBenefitRow*>();
        QCOMPARE(rows.size(), 3);
        QSet<int> lefts;
        for (PermissionBenefitRow* row : rows) {
            QLabel* symbol = row->findChildren<QLabel*>().value(0);
            QVERIFY(symbol);
            lefts.insert(symbol->mapTo(view.get(), QPoint(0, 0)).x());
        }
        QCOMPARE(lefts.size(), 1);
    }

    // The card tells the download's size before it starts and how far it is while it runs.
    void modelCardTellsTheSizeAndTheProgress()
    {
        serveModel(HttpFake::Response::neverAnswer());
        show();
        signInAndSettle();
        QLabel* text = control<QLabel>(QStringLiteral("downloadText"));
        QVERIFY(text);
        QCOMPARE(text->text(), QStringLiteral("Download size: 465 MB"));
        press(QStringLiteral("downloadButton"));
        QCOMPARE(text->text(), QStringLiteral("Downloading: 0 of about 465 MB"));
        QVERIFY(text->isVisible());
    }

    void failedDownloadIsReportedOnTheCard()
    {
        serveModel(HttpFake::Response::text("gone", 404));
        show();
        signInAndSettle();
        press(QStringLiteral("downloadButton"));
        QTRY_VERIFY(!f->whisper->isDownloading());
        QLabel* failure = control<QLabel>(QStringLiteral("downloadFailure"));
        QVERIFY(failure);
        QVERIFY(failure->text().startsWith(QStringLiteral("The download failed: ")));
        QVERIFY(control(QStringLiteral("downloadButton")));
        QVERIFY(!control(QStringLiteral("continueButton"))->isEnabled());
        QVERIFY(control<QLabel>(QStringLiteral("continueHint")));
        QVERIFY(!view->downloadStrip()->isVisible());
    }

    void missingMicrophoneIsExplained()
    {
        f->provider->microphone = 2;
        f->defaults().set(DefaultsKeys::currentOnboardingStep, 3);
        show();
        signInAndSettle();
        auto* page = permissionStep();
        QVERIFY(!page->showsGrantedForm());
        QCOMPARE(page->shownProblem(), QString());
        press(QStringLiteral("requestButton"));
        f->scheduler().runDue();
        QCOMPARE(page->shownProblem(), PermissionManager::explanation(PermissionPane::microphone));
        QVERIFY(!control(QStringLiteral("continueButton")));

        // Back from the sound settings, still without a microphone: the page still says so, once, with its
        // button to try again; no box on top of it.
        view->flow().handleAppDidBecomeActive();
        f->scheduler().runDue();
        QCoreApplication::processEvents();
        QVERIFY(!view->findChild<QMessageBox*>(QStringLiteral("onboardingAlert")));
        QCOMPARE(page->shownProblem(), PermissionManager::explanation(PermissionPane::microphone));
        QVERIFY(control(QStringLiteral("requestButton"))->isVisible());
    }

    // Coming back to Talvo from the sound settings checks the microphone again by itself: the page turns to
    // its granted form once the microphone is there, with no press. Becoming active before the guide was
    // ever shown checks nothing.
    void comingBackToTheAppChecksTheMicrophoneAgain()
    {
        f->provider->microphone = 2;
        f->defaults().set(DefaultsKeys::currentOnboardingStep, 3);
        show();
        signInAndSettle();
        auto* page = permissionStep();
        QVERIFY(page);
        press(QStringLiteral("requestButton"));
        f->scheduler().runDue();
        QVERIFY(!page->showsGrantedForm());

        f->provider->microphone = 3; // plugged in while away
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
        f->scheduler().runDue();
        QVERIFY(!page->showsGrantedForm());
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
        f->scheduler().runDue();
        QTRY_VERIFY(permissionStep() && permissionStep()->showsGrantedForm());
    }

    void modelPageLetsThePersonGoOnOnlyWithAModel_data()
    {
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("downloading");
        QTest::addColumn<bool>("canContinue");
        QTest::newRow("loading") << false << false << false << false;
        QTest::newRow("loading, downloading") << false << false << true << true;
        QTest::newRow("not downloaded") << true << false << false << false;
        QTest::newRow("downloading") << true << false << true << true;
        QTest::newRow("ready") << true << true << false << true;
        QTest::newRow("ready, downloading again") << true << true << true << true;
    }

    void modelPageLetsThePersonGoOnOnlyWithAModel()
    {
        QFETCH(bool, listed);
        QFETCH(bool, available);
        QFETCH(bool, downloading);
        QFETCH(bool, canContinue);
        QList<WhisperModelInfo> models;
        if (listed)
            models.append(WhisperModelInfo{.id = QStringLiteral("Small"), .isAvailable = available});
        QCOMPARE(ModelDownloadStep::canContinue(models, downloading), canContinue);
    }

    // A model file on disk: "Model Ready" in green when it is a speech model; a file that is none (damaged,
    // or a placeholder) is "Not Ready" in orange, says so, and is offered again. The person may go on either
    // way.
    void modelOnDiskIsJudgedWithoutAPress_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("state");
        QTest::addColumn<Theme::Named>("colour");
        QTest::addColumn<QString>("offer");
        QTest::addColumn<bool>("dark");
        for (const bool dark : {false, true}) {
            const char* scheme = dark ? "dark" : "light";
            QTest::addRow("a speech model, %s", scheme)
                << QByteArray("lmgg\x01\x00\x00\x00", 8) << "Model Ready" << Theme::Named::Green << QString()
                << dark;
            QTest::addRow("a damaged file, %s", scheme)
                << QByteArray("model") << "Not Ready" << Theme::Named::Orange << "Download Again" << dark;
        }
    }

    void modelOnDiskIsJudgedWithoutAPress()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, state);
        QFETCH(Theme::Named, colour);
        QFETCH(QString, offer);
        QFETCH(bool, dark);
        const QPalette before = QApplication::palette();
        QApplication::setPalette(Screenshots::schemePalette(dark));
        const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
        QDir().mkpath(AppPaths::whisperDir());
        QFile model(AppPaths::whisperDir() + QStringLiteral("/ggml-small.bin"));
        QVERIFY(model.open(QIODevice::WriteOnly));
        model.write(content);
        model.close();
        f->whisper->refreshAvailableModels();
        show();
        signInAndSettle();
        QLabel* ready = control<QLabel>(QStringLiteral("modelReady"));
        QVERIFY(ready);
        QCOMPARE(ready->text(), state);
        QVERIFY2(DrawnColour::hasHueOf(ready, Theme::named(colour, ready->palette())),
                 qPrintable(DrawnColour::strongest(ready).name()));
        QPushButton* download = control(QStringLiteral("downloadButton"));
        QCOMPARE(download ? download->accessibleName() : QString(), offer);
        QLabel* problem = control<QLabel>(QStringLiteral("downloadFailure"));
        QCOMPARE(problem != nullptr, !offer.isEmpty());
        if (problem)
            QVERIFY(problem->text().startsWith(QStringLiteral("The speech model file is damaged")));
        QVERIFY(control(QStringLiteral("continueButton"))->isEnabled());
        QVERIFY(!control<QLabel>(QStringLiteral("continueHint")));
        QVERIFY(Screenshots::save(view.get(), QStringLiteral("onboarding"),
                                  QStringLiteral("guide-2-model-on-disk-") +
                                      QString::fromLatin1(QTest::currentDataTag())
                                          .replace(QStringLiteral(", "), QStringLiteral("-"))
                                          .replace(u' ', u'-')));
        if (offer.isEmpty())
            return;

        // The offered download replaces the file; meanwhile nothing is called ready or not.
        serveModel(
            HttpFake::Response{.status = 200, .body = QByteArray("lmgg\x01\x00\x00\x00", 8), .delayMs = 200});
        press(QStringLiteral("downloadButton"));
        QVERIFY(!control<QLabel>(QStringLiteral("modelReady")));
        QVERIFY(!control<QLabel>(QStringLiteral("downloadFailure")));
        QTRY_VERIFY(control<QLabel>(QStringLiteral("modelReady")));
        QCOMPARE(control<QLabel>(QStringLiteral("modelReady"))->text(), QStringLiteral("Model Ready"));
        QVERIFY(!control(QStringLiteral("downloadButton")));
    }

    // The page names its step and its task; a model on disk stays "Model Ready" while a new download of it
    // runs, and the person may go on.
    void modelPageHeaderAndAModelReadyWhileDownloadingAgain()
    {
        QDir().mkpath(AppPaths::whisperDir());
        QFile model(AppPaths::whisperDir() + QStringLiteral("/ggml-small.bin"));
        QVERIFY(model.open(QIODevice::WriteOnly));
        model.write(QByteArray("lmgg\x01\x00\x00\x00", 8));
        model.close();
        serveModel(HttpFake::Response::neverAnswer());
        show();
        signInAndSettle();
        QCOMPARE(control<QLabel>(QStringLiteral("stepCounter"))->text(), QStringLiteral("Step 2 of 6"));
        const auto labels = view->page()->findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.cbegin(), labels.cend(), [this](const QLabel* label) {
            return label->isVisibleTo(view.get()) && label->text() == u"Download Speech-to-Text Model";
        }));

        f->whisper->downloadModel();
        QVERIFY(f->whisper->isDownloading());
        settled();
        QCOMPARE(control<QLabel>(QStringLiteral("modelReady"))->text(), QStringLiteral("Model Ready"));
        QVERIFY(!control(QStringLiteral("downloadButton")));
        QVERIFY(control(QStringLiteral("continueButton"))->isEnabled());
        QVERIFY(!control<QLabel>(QStringLiteral("continueHint")));
    }

    // At the window's smallest size no text of a step runs past the side of its column.
    void everyStepFitsTheSmallestWindow()
    {
        serveModel(HttpFake::Response::neverAnswer());
        show();
        view->resize(860, 560);
        signInAndSettle();
        for (int step = 2; step <= 8; ++step) {
            f->defaults().set(DefaultsKeys::currentOnboardingStep, step - 1);
            view->flow().setCurrentStep(step);
            QCoreApplication::processEvents();
            QWidget* page = view->page();
            auto* scroll = qobject_cast<QScrollArea*>(page);
            if (!scroll)
                scroll = page->findChild<QScrollArea*>();
            // A step that can scroll is measured against the part of it on screen.
            const QWidget* viewport = scroll ? scroll->viewport() : page;
            const QWidget* content = scroll && scroll->widget() ? scroll->widget() : page;
            for (const QLabel* label : content->findChildren<QLabel*>()) {
                if (!label->isVisible() || label->text().isEmpty())
                    continue;
                const QRect rect(label->mapTo(viewport, QPoint(0, 0)), label->size());
                QVERIFY2(rect.left() >= 0 && rect.right() < viewport->width(),
                         qPrintable(QStringLiteral("step %1: \"%2\" at %3..%4 in %5")
                                        .arg(step)
                                        .arg(label->text())
                                        .arg(rect.left())
                                        .arg(rect.right())
                                        .arg(viewport->width())));
                // A label on one line shows all of its text.
                if (!label->wordWrap() && label->pixmap().isNull())
                    QVERIFY2(label->width() >= label->minimumSizeHint().width(), qPrintable(label->text()));
            }
            // The picture beside the step keeps its texts inside it too.
            for (const QLabel* label : view->findChildren<QLabel*>()) {
                if (!label->isVisible() || label->text().isEmpty() || content->isAncestorOf(label))
                    continue;
                const QRect rect(label->mapTo(view.get(), QPoint(0, 0)), label->size());
                for (const QWidget* holder = label->parentWidget(); holder && holder != view.get();
                     holder = holder->parentWidget()) {
                    const QRect bounds(holder->mapTo(view.get(), QPoint(0, 0)), holder->size());
                    QVERIFY2(bounds.contains(rect),
                             qPrintable(QStringLiteral("step %1: \"%2\"").arg(step).arg(label->text())));
                }
            }
        }
    }

    // The speech model's card is seen whole, without scrolling, in a window maximised at twice the scale on a
    // 1920x1080 screen and in the smallest window, before the download and while it runs (when the
    // download's line above the page takes its room).
    void theModelCardIsSeenWhole_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("downloading");
        QTest::newRow("960x510, 200 %") << QSize(960, 510) << false;
        QTest::newRow("960x510, 200 %, downloading") << QSize(960, 510) << true;
        QTest::newRow("860x560") << QSize(860, 560) << false;
        QTest::newRow("860x560, downloading") << QSize(860, 560) << true;
    }

    void theModelCardIsSeenWhole()
    {
        QFETCH(QSize, size);
        QFETCH(bool, downloading);
        serveModel(HttpFake::Response::neverAnswer());
        show();
        view->resize(size);
        signInAndSettle();
        if (downloading)
            press(QStringLiteral("downloadButton"));
        settled();
        auto* card = view->findChild<QWidget*>(QStringLiteral("modelCard"));
        QVERIFY(card && card->isVisible());
        for (QWidget* part : {card, static_cast<QWidget*>(control(QStringLiteral("continueButton")))}) {
            const QRect whole(part->mapTo(view.get(), QPoint(0, 0)), part->size());
            QRect shown = whole;
            for (const QWidget* holder = part->parentWidget(); holder; holder = holder->parentWidget()) {
                shown &= QRect(holder->mapTo(view.get(), QPoint(0, 0)), holder->size());
                if (holder == view.get())
                    break;
            }
            QVERIFY2(shown == whole, qPrintable(QStringLiteral("%1 at %2,%3 %4x%5, shown %6x%7")
                                                    .arg(part->objectName())
                                                    .arg(whole.x())
                                                    .arg(whole.y())
                                                    .arg(whole.width())
                                                    .arg(whole.height())
                                                    .arg(shown.width())
                                                    .arg(shown.height())));
        }
    }

    // The way on (Continue, Get Started, or the button that asks for a permission) is in sight without
    // scrolling on every step, the practice pages included, in the smallest window at 100 % and at 200 %
    // (860x528 points) and on a 640x480 screen, also while the download strip takes its line.
    void theWayOnStaysInSight_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("860x560") << QSize(860, 560);
        QTest::newRow("860x528, 200 %") << QSize(860, 528);
        QTest::newRow("640x480") << QSize(640, 480);
    }

    void theWayOnStaysInSight()
    {
        QFETCH(QSize, size);
        serveModel(HttpFake::Response::neverAnswer());
        show();
        view->resize(size);
        signInAndSettle();
        press(QStringLiteral("downloadButton"));
        QVERIFY(view->downloadStrip()->isVisible());
        for (int step = 2; step <= 8; ++step) {
            f->defaults().set(DefaultsKeys::currentOnboardingStep, step - 1);
            view->flow().setCurrentStep(step);
            settled();
            QPushButton* forward = control(QStringLiteral("continueButton"));
            if (!forward)
                forward = control(QStringLiteral("requestButton"));
            QVERIFY2(forward, qPrintable(QStringLiteral("step %1").arg(step)));
            // What of the button its holders show.
            const QRect whole(forward->mapTo(view.get(), QPoint(0, 0)), forward->size());
            QRect shown = whole;
            for (const QWidget* holder = forward->parentWidget(); holder; holder = holder->parentWidget()) {
                shown &= QRect(holder->mapTo(view.get(), QPoint(0, 0)), holder->size());
                if (holder == view.get())
                    break;
            }
            QVERIFY2(shown == whole, qPrintable(QStringLiteral("step %1: \"%2\" at %3,%4 %5x%6, shown %7x%8")
                                                    .arg(step)
                                                    .arg(forward->text())
                                                    .arg(whole.x())
                                                    .arg(whole.y())
                                                    .arg(whole.width())
                                                    .arg(whole.height())
                                                    .arg(shown.width())
                                                    .arg(shown.height())));
        }
    }

    // Pictures of every page for a person to look at, light and dark, at the window's smallest size; taken
    // only when TALVO_SCREENSHOTS names a folder, as for every other picture test.
    void screenshotsOfEveryStep_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QSize>("size");
        QTest::newRow("light") << false << QSize(860, 560);
        QTest::newRow("dark") << true << QSize(860, 560);
        QTest::newRow("light, 640x480") << false << QSize(640, 480);
        QTest::newRow("dark, 640x480") << true << QSize(640, 480);
        // A maximised window at twice the scale on a 1920x1080 screen.
        QTest::newRow("light, 960x510") << false << QSize(960, 510);
        QTest::newRow("dark, 960x510") << true << QSize(960, 510);
    }

    void screenshotsOfEveryStep()
    {
        QFETCH(bool, dark);
        QFETCH(QSize, size);
        const QString folder = qEnvironmentVariable("TALVO_SCREENSHOTS");
        if (folder.isEmpty())
            QSKIP("TALVO_SCREENSHOTS is not set");
        QDir().mkpath(folder);
        const QPalette light = QApplication::palette();
        if (dark) {
            QPalette palette;
            palette.setColor(QPalette::Window, QColor(40, 40, 40));
            palette.setColor(QPalette::WindowText, QColor(235, 235, 235));
            palette.setColor(QPalette::Base, QColor(30, 30, 30));
            palette.setColor(QPalette::Text, QColor(235, 235, 235));
            palette.setColor(QPalette::Button, QColor(60, 60, 60));
            palette.setColor(QPalette::ButtonText, QColor(235, 235, 235));
            palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
            QApplication::setPalette(palette);
        }
        const QString scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                                  ? QStringLiteral("x") + qEnvironmentVariable("QT_SCALE_FACTOR") + u'-'
                                  : QString();
        const QString scheme =
            scale + (dark ? QStringLiteral("dark") : QStringLiteral("light")) +
            (size == QSize(860, 560) ? QString()
                                     : QStringLiteral("-%1x%2").arg(size.width()).arg(size.height()));
        // The model never comes: every page shows a running download.
        serveModel(HttpFake::Response::neverAnswer());
        show();
        // The main window's smallest size, or a small screen's.
        view->resize(size);
        view->setPalette(QApplication::palette());
        QVERIFY(settled()->grab().save(folder + QStringLiteral("/step1-%1.png").arg(scheme)));
        signInAndSettle();
        QVERIFY(settled()->grab().save(folder + QStringLiteral("/step2-%1.png").arg(scheme)));
        press(QStringLiteral("downloadButton"));
        QVERIFY(settled()->grab().save(folder + QStringLiteral("/step2-downloading-%1.png").arg(scheme)));
        for (int step = 3; step <= 8; ++step) {
            f->defaults().set(DefaultsKeys::currentOnboardingStep, step - 1);
            view->flow().setCurrentStep(step);
            QCoreApplication::processEvents();
            QVERIFY(settled()->grab().save(folder + QStringLiteral("/step%1-%2.png").arg(step).arg(scheme)));
        }
        QVERIFY(f->whisper->isDownloading());
        view.reset();
        QApplication::setPalette(light);
    }
};

QTEST_MAIN(OnboardingViewTest)
#include "tst_onboardingview.moc"
