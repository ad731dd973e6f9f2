/*
 * Tests the page where a key is chosen and the quick test page that checks the key and then
 * dictation. Notifications stand for the hotkey manager's reports, FakeRecorder for the
 * microphone, and processTranscription() for recognised words. Posting a notification acts at
 * once, but recorder changes and inserted words arrive through the scheduler, hence the runDue()
 * calls between an action and its check. Model downloads and recogniser checks run in real time,
 * so those tests poll with QTRY macros. Services are declared before the page that refers to them
 * and so outlive it.
 */
#include "FakeProgram.h"
#include "HttpFake.h"
#include "PracticeTestKit.h"

#include "defaults/DefaultsKeys.h"
#include "dictation/AudioProcessingQueueService.h"
#include "dictation/RecordingOrigin.h"
#include "dictation/WhisperManager.h"
#include "input/HotkeyNotifications.h"
#include "input/TextInsertionService.h"
#include "onboarding/KeySetupStep.h"
#include "onboarding/OnboardingWidgets.h"
#include "onboarding/QuickTestStep.h"
#include "paths/AppPaths.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <X11/keysym.h>

namespace {
// The keysym travels as the event's native virtual key, since Qt's key code alone does not tell
// Right Alt from Left Alt. The scan code and native modifiers stay 0. sendEvent() delivers
// directly to the page and returns after it has been handled, so neither focus nor a running event
// loop is needed.
void pressKey(QWidget* page, int qtKey, quint32 keysym, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier, 0, keysym, 0, text);
    QApplication::sendEvent(page, &press);
}

// A speech-model manager over scratch folders whose model comes from a repository on loopback.
struct SpeechModelSource
{
    // The paths are redirected before the manager is made, so folders it looks up from then on are
    // scratch ones.
    explicit SpeechModelSource(const QString& name)
    {
        const QString root = TestServices::scratchDir(name + QStringLiteral("-files"));
        AppPaths::setRoots(
            {root + QStringLiteral("/data"), root + QStringLiteral("/cache"), root + QStringLiteral("/run")});
        whisper = std::make_unique<WhisperManager>();
    }
    ~SpeechModelSource()
    {
        // The manager goes while the roots still point at the scratch folders and the repository,
        // a member, is still alive; a download in progress then loses neither under it.
        whisper.reset();
        AppPaths::resetRoots();
    }
    // Starts the server on the first call and only swaps the answer's route on a later one. The
    // port is known once the server runs, so the address is stored after that, and the manager,
    // which was made earlier, is told to refresh last. The tests call this before downloadModel().
    // False means that the server could not start.
    bool serve(UserDefaults& defaults, const HttpFake::Response& response)
    {
        if (!repository.port() && !repository.start())
            return false;
        repository.route("GET", QStringLiteral("/m/resolve/main/*"), response);
        defaults.set(DefaultsKeys::modelRepositoryURL,
                     repository.url(QStringLiteral("/m/resolve/main/")).toString());
        whisper->refreshAvailableModels();
        return true;
    }

    HttpFake repository;
    std::unique_ptr<WhisperManager> whisper;
};

// Every word of recording `id` has come (the transcription line announces it).
void postTranscribed(PracticeEnvironment& env, quint64 id, bool meeting = false)
{
    // RecordingOrigin writes its own fields into the payload, so this helper repeats no key names.
    // The tests number the page's tries from 1 in the order they start.
    QVariantMap payload;
    RecordingOrigin{id, meeting}.addTo(payload);
    env.notifications().post(AudioProcessingQueueService::recordingTranscribedNotification, payload);
}

// Given to the page as its recogniser lookup, so that the tests do not depend on what is
// installed. What counts is that the path is not empty: the opposite case passes a lookup
// returning an empty string and gets the noRecognizer blocker.
QString foundRecognizer()
{
    return QStringLiteral("/usr/bin/whisper-cli");
}
} // namespace

// The key set-up page and the quick test, on fakes of the recorder and virtual time; the dictated words come
// through the real text-insertion service.
class KeyStepsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { PracticeTest::useReadableFont(); }

    void setupPageNamesTheKeyThatPlaysFn_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("name");
        // An empty `stored` means that nothing is written to the defaults. The last row stores a
        // name no key has, which must give the same key as no choice at all.
        QTest::newRow("default") << QString() << QStringLiteral("Right Control");
        QTest::newRow("right alt") << QStringLiteral("Alt_R") << QStringLiteral("Right Alt");
        QTest::newRow("menu") << QStringLiteral("Menu") << QStringLiteral("Menu");
        QTest::newRow("unknown name") << QStringLiteral("NoSuchKey") << QStringLiteral("Right Control");
    }

    void setupPageNamesTheKeyThatPlaysFn()
    {
        QFETCH(QString, stored);
        QFETCH(QString, name);
        PracticeEnvironment env(QStringLiteral("keysetup-names"));
        if (!stored.isEmpty())
            env.defaults().set(DefaultsKeys::fnStandInKey, stored);
        KeySetupStep page(env.defaults());
        QCOMPARE(page.keyName(), name);
        QCOMPARE(page.header()->title(), QStringLiteral("Configure %1 Key").arg(name));
        // 5 of 6 is what the page says until setStepNumber() is called; confirmingGoesOn() covers
        // the other case.
        QCOMPARE(page.header()->stepText(), QStringLiteral("Step 5 of 6"));
        QCOMPARE(page.confirmButton()->text(), QStringLiteral("I've Configured the %1 Key").arg(name));
        QCOMPARE(page.confirmButton()->accessibleName(), page.confirmButton()->text());
        // What the key does in Talvo, not a recording it never makes.
        QCOMPARE(page.keyUseText(),
                 QStringLiteral(
                     "A tap of %1 opens Ask Talvo from any app. Control+Alt starts and stops dictation.")
                     .arg(name));
        // The page was never shown, yet the check is not empty: unnamedButtons() asks
        // isVisibleTo() the page, which leaves out whether the page itself is on screen.
        QVERIFY(PracticeTest::unnamedButtons(&page).isEmpty());
    }

    void choosingTakesTheNextKeyPressed_data()
    {
        // A row fills either `stored` or `problem`. An empty `stored` marks a key that must be
        // refused, and `problem` is then a part of the message to expect, not the whole of it.
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<quint32>("keysym");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("problem");
        QTest::newRow("right alt") << int(Qt::Key_Alt) << quint32(XK_Alt_R) << QString()
                                   << QStringLiteral("Alt_R") << QString();
        QTest::newRow("menu") << int(Qt::Key_Menu) << quint32(XK_Menu) << QString() << QStringLiteral("Menu")
                              << QString();
        QTest::newRow("f13") << int(Qt::Key_F13) << quint32(XK_F13) << QString() << QStringLiteral("F13")
                             << QString();
        // The text of the event is filled in as for a real key press, here and for space; the
        // modifier and lock keys carry none.
        QTest::newRow("a letter types text") << int(Qt::Key_A) << quint32(XK_a) << QStringLiteral("a")
                                             << QString() << QStringLiteral("A types text");
        QTest::newRow("space types text") << int(Qt::Key_Space) << quint32(XK_space) << QStringLiteral(" ")
                                          << QString() << QStringLiteral("Space types text");
        QTest::newRow("left shift is needed") << int(Qt::Key_Shift) << quint32(XK_Shift_L) << QString()
                                              << QString() << QStringLiteral("Left Shift is needed");
        QTest::newRow("left control is needed") << int(Qt::Key_Control) << quint32(XK_Control_L) << QString()
                                                << QString() << QStringLiteral("Left Control is needed");
        QTest::newRow("caps lock switches a lock")
            << int(Qt::Key_CapsLock) << quint32(XK_Caps_Lock) << QString() << QString()
            << QStringLiteral("is needed for typing");
        QTest::newRow("num lock switches a lock") << int(Qt::Key_NumLock) << quint32(XK_Num_Lock) << QString()
                                                  << QString() << QStringLiteral("is needed for typing");
        QTest::newRow("left super opens the launcher")
            << int(Qt::Key_Super_L) << quint32(XK_Super_L) << QString() << QString()
            << QStringLiteral("is needed for typing");
        // Keysym 0 means that the key has no symbol, so there would be no name to store for it.
        QTest::newRow("no key symbol") << int(Qt::Key_unknown) << quint32(0) << QString() << QString()
                                       << QStringLiteral("cannot be used");
    }

    void choosingTakesTheNextKeyPressed()
    {
        QFETCH(int, qtKey);
        QFETCH(quint32, keysym);
        QFETCH(QString, text);
        QFETCH(QString, stored);
        QFETCH(QString, problem);
        PracticeEnvironment env(QStringLiteral("keysetup-choose"));
        // Set beforehand so that both outcomes can be seen: a refused key must leave the flag as
        // it is, while an accepted one must clear it.
        env.defaults().set(DefaultsKeys::fnKeySetupComplete, true);
        KeySetupStep page(env.defaults());
        page.show();
        QSignalSpy chosen(&page, &KeySetupStep::keyChosen);
        page.chooseButton()->click();
        // The page takes a key press as a choice after the button has been clicked, so this state
        // is checked before the key is sent.
        QVERIFY(page.isChoosingKey());
        pressKey(&page, qtKey, keysym, text);
        QCOMPARE(env.defaults().get(DefaultsKeys::fnStandInKey), stored);
        QCOMPARE(chosen.size(), stored.isEmpty() ? 0 : 1);
        if (stored.isEmpty()) {
            QVERIFY2(page.problem().contains(problem), qPrintable(page.problem()));
            // A refusal does not end the choosing: the person can press another key straight away
            // without clicking the button again.
            QVERIFY(page.isChoosingKey());
            QVERIFY(env.defaults().get(DefaultsKeys::fnKeySetupComplete));
        } else {
            QVERIFY(page.problem().isEmpty());
            QVERIFY(!page.isChoosingKey());
            // The quick test then checks the new key.
            QVERIFY(!env.defaults().get(DefaultsKeys::fnKeySetupComplete));
            // The title shows the key's readable name, not the stored one: "Right Alt" for Alt_R.
            QVERIFY(page.header()->title().contains(X11KeyAdapterName(stored)));
            QVERIFY(page.header()->isVisible());
        }
    }

    void escapeKeepsTheKey()
    {
        PracticeEnvironment env(QStringLiteral("keysetup-escape"));
        env.defaults().set(DefaultsKeys::fnStandInKey, QStringLiteral("Menu"));
        KeySetupStep page(env.defaults());
        page.show();
        page.chooseButton()->click();
        // Escape is the way out of choosing and is not itself a candidate. It must leave the
        // earlier choice, Menu, in the store and show no key as chosen.
        pressKey(&page, Qt::Key_Escape, XK_Escape);
        QVERIFY(!page.isChoosingKey());
        QCOMPARE(env.defaults().get(DefaultsKeys::fnStandInKey), QStringLiteral("Menu"));
        QCOMPARE(page.chooseButton()->text(), QStringLiteral("Choose Another Key"));
    }

    void confirmingGoesOn()
    {
        PracticeEnvironment env(QStringLiteral("keysetup-confirm"));
        KeySetupStep page(env.defaults());
        // Both numbers are given by the caller, because the length of the guide is not the page's
        // own knowledge.
        page.setStepNumber(5, 8);
        QCOMPARE(page.header()->stepText(), QStringLiteral("Step 5 of 8"));
        QSignalSpy next(&page, &KeySetupStep::continueRequested);
        page.confirmButton()->click();
        QCOMPARE(next.size(), 1);
    }

    // Walks the whole successful path in order: waiting for the tap, listening, words arriving,
    // the check mark's animation and finishing. Each part relies on the state left by the one
    // before, so steps cannot be reordered.
    void quickTestWaitsForTheTapThenAPhrase()
    {
        PracticeEnvironment env(QStringLiteral("quicktest-flow"));
        FakeRecorder recorder;
        TextInsertionService insertion(env.keys().injector);
        QuickTestStep page(env.defaults(), env.notifications(), env.scheduler(), &recorder, &insertion);
        page.show();
        QCOMPARE(page.stage(), QuickTestStep::Stage::waitingForKey);
        QVERIFY(page.messageLabel()->text().contains(QStringLiteral("Press the Right Control key once")));
        QVERIFY(!page.phraseField()->isVisible());
        // The person may finish without the test; the page says what is left.
        QVERIFY(page.getStartedButton()->isVisible());
        QVERIFY(!page.getStartedButton()->isDefault());
        QCOMPARE(page.noteLabel()->text(), QStringLiteral("You can finish now and try dictation later."));
        // Given the keyboard as the guide gives it, Get Started shows its ring, also to a person who came
        // here with Return alone.
        page.activateWindow();
        // Focus counts only in an active window, so hasFocus() below needs this wait, which runs
        // in real time.
        QVERIFY(QTest::qWaitForWindowActive(&page));
        // Taken before the button has the focus. The later picture must differ from it, which
        // shows that the focus is drawn and not merely held.
        const QImage plain = page.getStartedButton()->grab().toImage();
        giveKeyboardTo(page.getStartedButton());
        QVERIFY(page.getStartedButton()->hasFocus());
        QVERIFY(page.getStartedButton()->grab().toImage() != plain);
        // Anything the page had scheduled on appearing would run here, so a count of 0 shows that
        // the microphone stays closed until the tap.
        env.scheduler().runDue();
        QCOMPARE(recorder.starts, 0);

        // The hotkey manager reports the tap.
        env.notifications().post(HotkeyNotifications::fnKeySetupComplete());
        // No scheduler turn is needed up to here: the page reacts to the notification at once,
        // stores the flag and asks for a recording.
        QCOMPARE(page.stage(), QuickTestStep::Stage::listening);
        QVERIFY(env.defaults().get(DefaultsKeys::fnKeySetupComplete));
        QCOMPARE(recorder.starts, 1);
        // FakeRecorder notes the mode at the moment of startRecording(), so this fails if the page
        // sets the mode after starting instead of before.
        QCOMPARE(recorder.modeAtStart, std::optional(RecordingMode::transcriptionOnly));
        // The recorder reports its start through after(0), so isRecording() turns true in this
        // turn and not at the request.
        env.scheduler().runDue();
        QVERIFY(recorder.isRecording());
        QCOMPARE(page.listenButton()->text(), QStringLiteral("Stop Listening"));
        QVERIFY(!page.getStartedButton()->isDefault());
        // Before the test has passed, Return in its field presses nothing.
        QSignalSpy early(&page, &QuickTestStep::continueRequested);
        QTest::keyClick(page.phraseField(), Qt::Key_Return);
        QCOMPARE(early.size(), 0);

        // A phrase is transcribed: the dictation's words land in the page's own field.
        QCOMPARE(insertion.activeTextField.data(), page.phraseField());
        insertion.processTranscription(QStringLiteral("hello from the test"), true);
        env.scheduler().runDue();
        QCOMPARE(page.stage(), QuickTestStep::Stage::ready);
        // The first letter is left out of the comparison because the insertion may capitalise it.
        QVERIFY(page.phrase().contains(QStringLiteral("ello from the test")));
        QCOMPARE(recorder.stops, 1);
        // The request to stop was made in the turn above; the recorder reports it in a turn of its
        // own, as it does a start.
        env.scheduler().runDue();
        QVERIFY(!recorder.isRecording());
        QCOMPARE(page.titleLabel()->text(), QStringLiteral("Everything's Ready!"));
        // The check mark grows from 0.1 to full size while it turns once. It is read at 0, 0.4 and
        // 0.8 s of virtual time: the start, somewhere past the middle, and exactly the end values
        // 1.0 and 360.
        QCOMPARE(page.checkScale(), 0.1);
        env.scheduler().advance(0.4);
        QVERIFY(page.checkScale() > 0.5 && page.checkTurn() > 90);
        env.scheduler().advance(0.4);
        QCOMPARE(page.checkScale(), 1.0);
        QCOMPARE(page.checkTurn(), 360.0);
        QCOMPARE(
            page.messageLabel()->text(),
            QStringLiteral("Your setup is complete. Not the words you said? Select \"Try Again\" and say "
                           "them once more."));
        QVERIFY(page.getStartedButton()->isVisible());
        // The button was visible all along, but it becomes the default one only now. That is what
        // lets Return in the field work below, where it pressed nothing before.
        QVERIFY(page.getStartedButton()->isDefault());
        QVERIFY(!page.noteLabel()->isVisible());
        QSignalSpy finish(&page, &QuickTestStep::continueRequested);
        page.getStartedButton()->click();
        QCOMPARE(finish.size(), 1);
        QVERIFY(PracticeTest::unnamedButtons(&page).isEmpty());
        // The keyboard is left in the test's field: Return there presses Get Started, drawn as the default.
        page.phraseField()->setFocus();
        QTest::keyClick(page.phraseField(), Qt::Key_Return);
        // Two in total on the same spy: one from the click and one from Return.
        QCOMPARE(finish.size(), 2);
    }

    // Only the person knows whether the words are the ones said: after a passed test, "Try Again" clears them
    // and listens for a new phrase, as often as wanted. A tap of the key does what the button does.
    void theHeardWordsCanBeTriedAgain_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("button") << false;
        QTest::newRow("tap of the key") << true;
    }

    void theHeardWordsCanBeTriedAgain()
    {
        QFETCH(bool, byKey);
        PracticeEnvironment env(QStringLiteral("quicktest-again"));
        FakeRecorder recorder;
        TextInsertionService insertion(env.keys().injector);
        QuickTestStep page(env.defaults(), env.notifications(), env.scheduler(), &recorder, &insertion);
        page.show();
        // The first tap on the page is reported as fnKeySetupComplete; taps after it come as
        // fnKeyTestTapped, which is the one that must match the button. The scheduler turn lets
        // the recorder report the start or stop that was asked for.
        const auto press = [&] {
            if (byKey)
                env.notifications().post(HotkeyNotifications::fnKeyTestTapped());
            else
                page.listenButton()->click();
            env.scheduler().runDue();
        };
        env.notifications().post(HotkeyNotifications::fnKeySetupComplete());
        env.scheduler().runDue();
        quint64 recording = 0;
        // Each round begins while the page listens, passes with one phrase and then asks for
        // another try, so it ends listening again and the next round can start from there.
        for (const QString& heard : {QStringLiteral("do not ah"), QStringLiteral("turn off the light")}) {
            insertion.processTranscription(heard, true);
            env.scheduler().runDue();
            QCOMPARE(page.stage(), QuickTestStep::Stage::ready);
            QVERIFY(!recorder.isRecording());
            // Trimmed and lowered because the insertion service may add a space or a capital; the
            // words themselves must match.
            QCOMPARE(page.phrase().trimmed().toLower(), heard);
            QVERIFY(page.listenButton()->isVisible());
            QCOMPARE(page.listenButton()->text(), QStringLiteral("Try Again"));
            QCOMPARE(page.listenButton()->accessibleName(), QStringLiteral("Try Again"));
            // Says that the finished try has no more words to come. Without it the page would
            // still be waiting for that try's end and would not take the next phrase.
            postTranscribed(env, ++recording);

            press();
            QCOMPARE(page.stage(), QuickTestStep::Stage::listening);
            // The old words must be gone before new ones come, or the field would show both
            // phrases.
            QCOMPARE(page.phrase(), QString());
            QVERIFY(recorder.isRecording());
            QCOMPARE(insertion.activeTextField.data(), page.phraseField());
            QCOMPARE(page.listenButton()->text(), QStringLiteral("Stop Listening"));
            QVERIFY(!page.getStartedButton()->isDefault());
        }
        // One start from the first tap and one from each of the two rounds. The stops below are
        // two from passing and one from the last press.
        QCOMPARE(recorder.starts, 3);
        // While it listens, the key stops it as the button does.
        press();
        QVERIFY(!recorder.isRecording());
        QCOMPARE(recorder.stops, 3);
        // Stopping without words does not leave the listening stage: the button's text, not the
        // stage, tells whether the recorder runs.
        QCOMPARE(page.stage(), QuickTestStep::Stage::listening);
        QCOMPARE(page.listenButton()->text(), QStringLiteral("Listen Again"));
        QVERIFY(PracticeTest::unnamedButtons(&page).isEmpty());
    }

    // Words of a try that come after "Try Again" (the end of the phrase is transcribed after the stop) are
    // not the new try's: they neither fill the field nor pass the test; the new try's words do, once every
    // word of the earlier one has come. A meeting transcribed meanwhile changes nothing.
    void wordsOfAnEarlierTryDoNotCountForTheNext()
    {
        PracticeEnvironment env(QStringLiteral("quicktest-late"));
        FakeRecorder recorder;
        TextInsertionService insertion(env.keys().injector);
        QuickTestStep page(env.defaults(), env.notifications(), env.scheduler(), &recorder, &insertion);
        page.show();
        env.notifications().post(HotkeyNotifications::fnKeySetupComplete());
        env.scheduler().runDue();
        insertion.processTranscription(QStringLiteral("turn off the"), true);
        env.scheduler().runDue();
        QCOMPARE(page.stage(), QuickTestStep::Stage::ready);
        // The first try is over for the person but has not been announced as transcribed, so from
        // here two tries overlap: the new one records while words of the old one may still come.
        page.listenButton()->click();
        env.scheduler().runDue();
        QVERIFY(recorder.isRecording());

        // The tail of "turn off the light", arriving during the second try. It must neither appear
        // nor stop the recorder.
        insertion.processTranscription(QStringLiteral("light"), true);
        env.scheduler().runDue();
        QCOMPARE(page.phrase(), QString());
        QCOMPARE(page.stage(), QuickTestStep::Stage::listening);
        QVERIFY(recorder.isRecording());
        // The meeting flag, not the number, is what makes this irrelevant. Words sent after it are
        // still dropped, which shows that the page goes on waiting for its own first try.
        postTranscribed(env, 7, true);
        insertion.processTranscription(QStringLiteral("the lamp"), true);
        env.scheduler().runDue();
        QCOMPARE(page.phrase(), QString());

        // Now the first try has ended. The field is the active one again straight after the post,
        // before any scheduler turn, so words that follow at once are not lost.
        postTranscribed(env, 1);
        QCOMPARE(insertion.activeTextField.data(), page.phraseField());
        insertion.processTranscription(QStringLiteral("hello there"), true);
        env.scheduler().runDue();
        QCOMPARE(page.stage(), QuickTestStep::Stage::ready);
        QCOMPARE(page.phrase().trimmed().toLower(), QStringLiteral("hello there"));
    }

    // A meeting recorded while the quick test shows is no try: after "Try Again" the new try's words fill
    // the field once the page's own earlier try has ended.
    void aMeetingRecordedMeanwhileIsNoTry()
    {
        PracticeEnvironment env(QStringLiteral("quicktest-meeting"));
        FakeRecorder recorder;
        TextInsertionService insertion(env.keys().injector);
        QuickTestStep page(env.defaults(), env.notifications(), env.scheduler(), &recorder, &insertion);
        page.show();
        env.notifications().post(HotkeyNotifications::fnKeySetupComplete());
        env.scheduler().runDue();
        QVERIFY(recorder.isRecording());
        // The page is listening, so this click stops the try. No words came, and the try is still
        // waiting for its transcription to be announced.
        page.listenButton()->click();
        env.scheduler().runDue();
        QVERIFY(!recorder.isRecording());

        // The meeting uses the same recorder, so the page sees it start and stop like one of its
        // own tries. The recording mode is what sets it apart.
        recorder.setRecordingMode(RecordingMode::meetingTranscription);
        recorder.startRecording();
        env.scheduler().runDue();
        recorder.stopRecording();
        env.scheduler().runDue();

        page.listenButton()->click();
        env.scheduler().runDue();
        QVERIFY(recorder.isRecording());
        // Recording 1 is the page's first try and 2 is the meeting. If the page had counted the
        // meeting as a try of its own, it could still be waiting here and the phrase below would
        // be dropped.
        postTranscribed(env, 1);
        postTranscribed(env, 2, true);
        QCOMPARE(insertion.activeTextField.data(), page.phraseField());
        insertion.processTranscription(QStringLiteral("hello there"), true);
        env.scheduler().runDue();
        QCOMPARE(page.phrase().trimmed().toLower(), QStringLiteral("hello there"));
    }

    // A press of the key earlier in the session (even in a shortcut such as Right Control+C) does not count:
    // only the person's tap on this page opens the microphone, on every visit.
    void quickTestWaitsForATapOnThePageEvenWhenOneWasSeenBefore()
    {
        PracticeEnvironment env(QStringLiteral("quicktest-seen"));
        // As if the key had been pressed earlier in the session. The page must clear the flag on
        // appearing, or it would take the old press for a tap.
        env.defaults().set(DefaultsKeys::fnKeySetupComplete, true);
        FakeRecorder recorder;
        QuickTestStep page(env.defaults(), env.notifications(), env.scheduler(), &recorder, nullptr);
        for (int visit = 1; visit <= 2; ++visit) {
            page.show();
            // Five seconds are given so that a start put off by a timer would show as well.
            env.scheduler().advance(5);
            QCOMPARE(page.stage(), QuickTestStep::Stage::waitingForKey);
            // The recordings of earlier visits alone: 0 on the first visit and 1 on the second.
            QCOMPARE(recorder.starts, visit - 1);
            QVERIFY(!page.phraseField()->isVisible());
            QVERIFY(!env.defaults().get(DefaultsKeys::fnKeySetupComplete));

            env.notifications().post(HotkeyNotifications::fnKeySetupComplete());
            QCOMPARE(page.stage(), QuickTestStep::Stage::listening);
            QCOMPARE(recorder.starts, visit);
            env.scheduler().runDue();
            // Back to the key page and forward again: the test waits for a new tap.
            page.hide();
            // Hiding the page asks the recorder to stop, and the stop is reported in this turn.
            // The loop then shows the same page again, so a second visit runs on an object that
            // has already been used.
            env.scheduler().runDue();
            QVERIFY(!recorder.isRecording());
        }
    }

    // The usual first run: the speech model is still downloading when the person taps the key. The page
    // says so, shows the download, lets the person finish, and listens by itself once the model is there.
    void aTapDuringTheDownloadListensOnceTheModelArrives()
    {
        PracticeEnvironment env(QStringLiteral("quicktest-downloading"));
        SpeechModelSource source(QStringLiteral("quicktest-downloading"));
        // The delay of half a second keeps the download unfinished while the checks on the waiting
        // page run. It is real time, unlike the scheduler's.
        QVERIFY(source.serve(
            env.defaults(),
            HttpFake::Response{.status = 200, .body = QByteArray(300'000, 'm'), .delayMs = 500}));
        source.whisper->downloadModel();
        QVERIFY(source.whisper->isDownloading());
        FakeRecorder recorder;
        // The last two arguments are the speech-model manager and the recogniser lookup. The
        // lookup finds one, so the model is the only thing in the way.
        QuickTestStep page(env.defaults(), env.notifications(), env.scheduler(), &recorder, nullptr,
                           source.whisper.get(), &foundRecognizer);
        page.show();
        // The blocker is known as soon as the page shows, before any tap; the stage changes to
        // waitingForSpeech with the tap below.
        QCOMPARE(page.blocker(), std::optional(QuickTestStep::Blocker::modelDownloading));
        QVERIFY(page.downloadLabel()->isVisible());
        QVERIFY2(page.downloadLabel()->text().startsWith(QStringLiteral("Downloading the speech model: ")),
                 qPrintable(page.downloadLabel()->text()));

        env.notifications().post(HotkeyNotifications::fnKeySetupComplete());
        env.scheduler().runDue();
        QCOMPARE(page.stage(), QuickTestStep::Stage::waitingForSpeech);
        // The tap is remembered but opens no microphone yet, since nothing could transcribe what
        // is said.
        QCOMPARE(recorder.starts, 0);
        QVERIFY(page.messageLabel()->text().contains(QStringLiteral("starts listening as soon as")));
        QVERIFY(page.getStartedButton()->isVisible());
        QCOMPARE(page.noteLabel()->text(),
                 QStringLiteral("You can finish now: dictation works once the speech model has downloaded."));
        QVERIFY(!page.retryButton()->isVisible());

        // No second tap is posted: the end of the download alone moves the page on. Up to ten real
        // seconds are allowed because the answer comes over a loopback connection.
        QTRY_COMPARE_WITH_TIMEOUT(page.stage(), QuickTestStep::Stage::listening, 10000);
        QCOMPARE(recorder.starts, 1);
        QCOMPARE(recorder.modeAtStart, std::optional(RecordingMode::transcriptionOnly));
        env.scheduler().runDue();
        QVERIFY(recorder.isRecording());
        QVERIFY(!page.downloadLabel()->isVisible());
    }

    void aFailedDownloadCanBeTriedAgainFromThePage()
    {
        PracticeEnvironment env(QStringLiteral("quicktest-failed"));
        SpeechModelSource source(QStringLiteral("quicktest-failed"));
        QVERIFY(source.serve(env.defaults(), HttpFake::Response::text("gone", 500)));
        FakeRecorder recorder;
        QuickTestStep page(env.defaults(), env.notifications(), env.scheduler(), &recorder, nullptr,
                           source.whisper.get(), &foundRecognizer);
        page.show();
        source.whisper->downloadModel();
        env.notifications().post(HotkeyNotifications::fnKeySetupComplete());
        // At the time of the tap the request is still open, so the page first waits as for a
        // normal download; the failure reaches it while it is waiting.
        QCOMPARE(page.stage(), QuickTestStep::Stage::waitingForSpeech);
        QTRY_VERIFY_WITH_TIMEOUT(!source.whisper->isDownloading(), 10000);
        QCOMPARE(page.blocker(), std::optional(QuickTestStep::Blocker::modelFailed));
        QVERIFY(page.retryButton()->isVisible());
        QCOMPARE(page.retryButton()->text(), QStringLiteral("Try Again"));
        QCOMPARE(page.retryButton()->accessibleName(), QStringLiteral("Try Again"));
        // The manager's own words are part of the page's message, so the person reads the actual
        // cause.
        QVERIFY2(page.messageLabel()->text().contains(source.whisper->errorMessage()),
                 qPrintable(page.messageLabel()->text()));
        QVERIFY(page.getStartedButton()->isVisible());
        QCOMPARE(recorder.starts, 0);

        // The same method and path are routed again, so the next request gets a model of 1000
        // bytes instead of the error. This has to come before the click, which starts the request.
        source.repository.route("GET", QStringLiteral("/m/resolve/main/*"),
                                HttpFake::Response{.status = 200, .body = QByteArray(1000, 'm')});
        page.retryButton()->click();
        QVERIFY(source.whisper->isDownloading());
        QVERIFY(!page.retryButton()->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(page.stage(), QuickTestStep::Stage::listening, 10000);
        // The tap made before the failure still counts: after a good retry the page starts
        // listening without asking for the key again.
        QCOMPARE(recorder.starts, 1);
    }

    // Without a recogniser no dictation can run: the page says which one is missing and where to read up,
    // starts nothing, and lets the person finish.
    void withoutARecognizerThePageSaysSoAndLetsThePersonFinish()
    {
        PracticeEnvironment env(QStringLiteral("quicktest-norecognizer"));
        FakeRecorder recorder;
        // Without a speech-model manager and with a lookup that finds nothing, the missing
        // recogniser is what blocks the page.
        QuickTestStep page(env.defaults(), env.notifications(), env.scheduler(), &recorder, nullptr, nullptr,
                           [] { return QString(); });
        page.show();
        env.notifications().post(HotkeyNotifications::fnKeySetupComplete());
        env.scheduler().runDue();
        QCOMPARE(page.stage(), QuickTestStep::Stage::waitingForSpeech);
        QCOMPARE(page.blocker(), std::optional(QuickTestStep::Blocker::noRecognizer));
        QCOMPARE(recorder.starts, 0);
        QVERIFY(page.messageLabel()->text().contains(QStringLiteral("README")));
        // The message may point to the README but must not name a path in the source tree, which a
        // person with an installed program does not have.
        QVERIFY(!page.messageLabel()->text().contains(QStringLiteral("scripts/")));
        QVERIFY(page.getStartedButton()->isVisible());
        QVERIFY(page.noteLabel()->text().contains(QStringLiteral("speech recognizer")));
        QSignalSpy finish(&page, &QuickTestStep::continueRequested);
        page.getStartedButton()->click();
        QCOMPARE(finish.size(), 1);
    }

    // The last words of the test phrase are transcribed after the recording stopped, maybe after the page is
    // gone: they go into a hidden field of the window, not into whatever has the focus then.
    void theTestsLastWordsStayInTheWindow()
    {
        PracticeEnvironment env(QStringLiteral("quicktest-tail"));
        FakeRecorder recorder;
        TextInsertionService insertion(env.keys().injector);
        QWidget window;
        // Made on the heap with the window as its parent because the test deletes the page before
        // the window. The window is what keeps the hidden field once the page is gone.
        auto* page = new QuickTestStep(env.defaults(), env.notifications(), env.scheduler(), &recorder,
                                       &insertion, nullptr, {}, &window);
        window.show();
        env.notifications().post(HotkeyNotifications::fnKeySetupComplete());
        env.scheduler().runDue();
        insertion.processTranscription(QStringLiteral("hello from"), true);
        env.scheduler().runDue();
        QCOMPARE(page->stage(), QuickTestStep::Stage::ready);
        QVERIFY(!recorder.isRecording());

        // "Get Started": the guide goes away while the last segment is still being transcribed.
        delete page;
        // The insertion service must still have a field after the deletion, though not the page's
        // own. With none, late words would go wherever the focus is.
        QVERIFY(insertion.activeTextField);
        QVERIFY(!insertion.activeTextField->isVisible());
        insertion.processTranscription(QStringLiteral("the test"), true);
        env.scheduler().runDue();
        QVERIFY2(insertion.activeTextField->text().contains(QStringLiteral("the test")),
                 qPrintable(insertion.activeTextField->text()));

        // The next dictation goes where the person is.
        recorder.setRecording(true);
        // Polled because the field may be let go through Qt's event loop, which the virtual clock
        // does not turn.
        QTRY_VERIFY(!insertion.activeTextField);
        // The hidden field must also be gone from the window, not just released by the insertion
        // service, or one would be left behind for each visit.
        QVERIFY(!window.findChild<QLineEdit*>(QStringLiteral("quickTestTail")));
    }

    void theWindowLetsGoOfTheLastWordsAfterAMinute()
    {
        PracticeEnvironment env(QStringLiteral("quicktest-tail-time"));
        FakeRecorder recorder;
        TextInsertionService insertion(env.keys().injector);
        QWidget window;
        auto* page = new QuickTestStep(env.defaults(), env.notifications(), env.scheduler(), &recorder,
                                       &insertion, nullptr, {}, &window);
        window.show();
        env.notifications().post(HotkeyNotifications::fnKeySetupComplete());
        env.scheduler().runDue();
        // Hiding is enough to hand over to the hidden field; the page does not have to be deleted.
        page->hide();
        QVERIFY(insertion.activeTextField);
        env.scheduler().advance(QuickTestStep::tailSeconds - 1);
        // Carries out deletions that are already queued. Without it a field given up too early
        // could still exist here and the next check would pass wrongly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(insertion.activeTextField);
        // Together with the advance above this reaches tailSeconds exactly, so the limit is
        // checked from both sides: held one second before it and let go at it.
        env.scheduler().advance(1);
        QTRY_VERIFY(!insertion.activeTextField);
    }

    // Only dictated words pass the test: typing into the field does nothing, and a recording that brought
    // no words says so and offers both ways on.
    void onlyDictatedWordsPassTheTest()
    {
        PracticeEnvironment env(QStringLiteral("quicktest-typed"));
        FakeRecorder recorder;
        TextInsertionService insertion(env.keys().injector);
        QuickTestStep page(env.defaults(), env.notifications(), env.scheduler(), &recorder, &insertion);
        page.show();
        env.notifications().post(HotkeyNotifications::fnKeySetupComplete());
        env.scheduler().runDue();
        QCOMPARE(page.stage(), QuickTestStep::Stage::listening);
        page.phraseField()->setFocus();
        // These are real key events to the focused field. They must change nothing, because typed
        // text proves nothing about the microphone or the recogniser.
        QTest::keyClicks(page.phraseField(), QStringLiteral("typed"));
        QCOMPARE(page.phrase(), QString());
        QCOMPARE(page.stage(), QuickTestStep::Stage::listening);

        // The recording ends with nothing transcribed: the page says so, offers to listen again or finish.
        page.listenButton()->click();
        env.scheduler().runDue();
        QVERIFY(!recorder.isRecording());
        QCOMPARE(page.stage(), QuickTestStep::Stage::listening);
        QVERIFY2(page.messageLabel()->text().startsWith(QStringLiteral("No words have come through yet.")),
                 qPrintable(page.messageLabel()->text()));
        QCOMPARE(page.listenButton()->text(), QStringLiteral("Listen Again"));
        QVERIFY(page.getStartedButton()->isVisible());

        // Words that come late still pass it.
        insertion.processTranscription(QStringLiteral("late words"), true);
        env.scheduler().runDue();
        QCOMPARE(page.stage(), QuickTestStep::Stage::ready);
    }

    // A recogniser that failed its check would record phrases nothing transcribes: the page says so after
    // the tap and starts no recording.
    void aRecognizerThatFailedItsCheckIsNotRecordedFor()
    {
        PracticeEnvironment env(QStringLiteral("quicktest-badrecognizer"));
        const QString root = TestServices::scratchDir(QStringLiteral("quicktest-badrecognizer-files"));
        AppPaths::setRoots(
            {root + QStringLiteral("/data"), root + QStringLiteral("/cache"), root + QStringLiteral("/run")});
        // Runs on every way out of the function, also when a check returns early. It is declared
        // before the manager and so takes effect after the manager is destroyed.
        const auto resetRoots = qScopeGuard([] { AppPaths::resetRoots(); });
        QVERIFY(QDir().mkpath(AppPaths::whisperDir()));
        // A model file has to be in place so that the failure below is the recogniser's and not
        // that of a missing model. Its content does not matter, as the program run here is a fake.
        QFile model(AppPaths::whisperDir() + QStringLiteral("/ggml-small.bin"));
        QVERIFY(model.open(QIODevice::WriteOnly));
        model.write("not a model");
        model.close();
        FakeProgram recognizer(root + QStringLiteral("/bin"), QStringLiteral("whisper-cli"));
        FakeProgram::Rule fails;
        // Any exit code other than 0 would do to make the program fail; the rule sets nothing
        // else.
        fails.exitCode = 3;
        recognizer.setRules({fails});
        env.defaults().set(DefaultsKeys::recognizerPath, recognizer.path());
        WhisperManager whisper;
        // Each poll first runs due work on the virtual clock and then asks the manager. The macro
        // by itself turns only Qt's event loop, which the fake program's process needs. The extra
        // parentheses keep the comma from being read as a separator of macro arguments.
        QTRY_VERIFY_WITH_TIMEOUT((env.scheduler().runDue(), whisper.recognizerCheckFailed()), 10000);

        FakeRecorder recorder;
        // The lookup reports a recogniser as found, so the page has to learn of the failure from
        // the manager and not from a missing path.
        QuickTestStep page(env.defaults(), env.notifications(), env.scheduler(), &recorder, nullptr, &whisper,
                           &foundRecognizer);
        page.show();
        env.notifications().post(HotkeyNotifications::fnKeySetupComplete());
        env.scheduler().runDue();
        QCOMPARE(page.blocker(), std::optional(QuickTestStep::Blocker::recognizerFailed));
        QCOMPARE(page.stage(), QuickTestStep::Stage::waitingForSpeech);
        QCOMPARE(recorder.starts, 0);
        // The title keeps the two results apart: the tap worked and needs no repeating, and the
        // trouble lies with the recogniser.
        QCOMPARE(page.titleLabel()->text(), QStringLiteral("Key Works! The Speech Recognizer Failed"));
        QVERIFY(!page.phraseField()->isVisible());
        QVERIFY(page.getStartedButton()->isVisible());
    }

    void quickTestFollowsTheStoredFlag()
    {
        PracticeEnvironment env(QStringLiteral("quicktest-flag"));
        FakeRecorder recorder;
        QuickTestStep page(env.defaults(), env.notifications(), env.scheduler(), &recorder, nullptr);
        page.show();
        // Only the stored setting changes here and no notification is posted, so the page must
        // also watch the defaults. It reacts at once, without a scheduler turn.
        env.defaults().set(DefaultsKeys::fnKeySetupComplete, true);
        QCOMPARE(page.stage(), QuickTestStep::Stage::listening);
    }

    void withoutGlobalKeysThePageLetsThePersonFinish()
    {
        PracticeEnvironment env(QStringLiteral("quicktest-nokeys"));
        // A null recorder is how the page learns that there are no global keys. No tap can come
        // then, so it stays in its first stage and must offer the way out itself.
        QuickTestStep page(env.defaults(), env.notifications(), env.scheduler(), nullptr, nullptr);
        page.show();
        QCOMPARE(page.stage(), QuickTestStep::Stage::waitingForKey);
        QVERIFY(
            page.messageLabel()->text().contains(QStringLiteral("Global keys do not work in this session")));
        QVERIFY(page.getStartedButton()->isVisible());
        QVERIFY(!page.listenButton()->isVisible());
        QSignalSpy finish(&page, &QuickTestStep::continueRequested);
        page.getStartedButton()->click();
        QCOMPARE(finish.size(), 1);
    }

    void aRefusedRecordingOffersToListenAgain()
    {
        PracticeEnvironment env(QStringLiteral("quicktest-refused"));
        FakeRecorder recorder;
        // FakeRecorder counts the request but schedules no report, so isRecording() stays false.
        recorder.refuses = true;
        QuickTestStep page(env.defaults(), env.notifications(), env.scheduler(), &recorder, nullptr);
        page.show();
        env.notifications().post(HotkeyNotifications::fnKeySetupComplete());
        // After this turn a willing recorder would be running. The page has to notice that it is
        // not and offer the button, or the person would speak to a closed microphone.
        env.scheduler().runDue();
        QCOMPARE(page.listenButton()->text(), QStringLiteral("Listen Again"));
        QVERIFY(page.listenButton()->isVisible());
        recorder.refuses = false;
        page.listenButton()->click();
        env.scheduler().runDue();
        QVERIFY(recorder.isRecording());
        QCOMPARE(page.listenButton()->text(), QStringLiteral("Stop Listening"));
    }

    void leavingAndComingBackHoldsOneObserver()
    {
        PracticeEnvironment env(QStringLiteral("quicktest-observers"));
        FakeRecorder recorder;
        TextInsertionService insertion(env.keys().injector);
        QuickTestStep page(env.defaults(), env.notifications(), env.scheduler(), &recorder, &insertion);
        const QString name = HotkeyNotifications::fnKeySetupComplete();
        QObject counter;
        int detections = 0;
        // A second observer on the notification by which the page asks for the key to be watched;
        // `counter` is the object the observation is tied to.
        env.notifications().observe(HotkeyNotifications::startFnKeyDetection(), &counter,
                                    [&](const Notification&) { ++detections; });
        page.show();
        QCOMPARE(env.notifications().observerCount(name), 1);
        page.hide();
        QCOMPARE(env.notifications().observerCount(name), 0);
        // Shown, hidden and shown again in quick succession: the observer count must be 1 at the
        // end and not grow with the visits.
        page.show();
        page.hide();
        page.show();
        QCOMPARE(env.notifications().observerCount(name), 1);
        env.scheduler().runDue();
        // The page was shown three times, and each time it asked for the detection once.
        QCOMPARE(detections, 3); // one per appearance

        // Leaving while listening ends the recording and hands the field back.
        env.notifications().post(name);
        env.scheduler().runDue();
        QVERIFY(recorder.isRecording());
        page.hide();
        env.scheduler().runDue();
        QVERIFY(!recorder.isRecording());
        // This page has no parent window. With one, as in theTestsLastWordsStayInTheWindow(), a
        // hidden field would take over instead of none.
        QVERIFY(insertion.activeTextField.isNull());
    }

    void screenshots_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void screenshots()
    {
        if (!Screenshots::wanted())
            QSKIP("pictures only with TALVO_SCREENSHOTS set");
        QFETCH(bool, dark);
        PracticeEnvironment env(QStringLiteral("keysteps-shots"));
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        QApplication::setPalette(PracticeTest::schemePalette(dark));
        FakeRecorder recorder;
        {
            KeySetupStep page(env.defaults());
            // Half of the smallest window, as tall as the wizard's scroll view lets it be.
            page.resize(575, page.sizeHint().height());
            page.show();
            QVERIFY(PracticeTest::saveScreenshot(&page, QStringLiteral("keysetup-") + scheme));
            page.chooseButton()->click();
            pressKey(&page, Qt::Key_A, XK_a, QStringLiteral("a"));
            // Sized again because the refusal adds a message, and the height the page needs may
            // have changed with it.
            page.resize(575, page.sizeHint().height());
            QVERIFY(PracticeTest::saveScreenshot(&page, QStringLiteral("keysetup-refused-") + scheme));
        }
        {
            // Each page lives in its own block, so it is gone before the next one is made on the
            // same defaults, notification centre and recorder.
            QuickTestStep page(env.defaults(), env.notifications(), env.scheduler(), &recorder, nullptr);
            page.resize(1150, 600);
            page.show();
            QVERIFY(PracticeTest::saveScreenshot(&page, QStringLiteral("quicktest-waiting-") + scheme));
            env.notifications().post(HotkeyNotifications::fnKeySetupComplete());
            env.scheduler().runDue();
            QVERIFY(PracticeTest::saveScreenshot(&page, QStringLiteral("quicktest-listening-") + scheme));
            // Stands for dictated words, since this page has no insertion service. Text set by the
            // program is taken where typed keys are not.
            page.phraseField()->setText(QStringLiteral("Hello Talvo"));
            // One second is more than the 0.8 s after which the check mark has stopped moving, so
            // the picture shows its final state.
            env.scheduler().advance(1.0);
            QVERIFY(PracticeTest::saveScreenshot(&page, QStringLiteral("quicktest-ready-") + scheme));
        }
        {
            // While the speech model still downloads, in the smallest window.
            SpeechModelSource source(QStringLiteral("keysteps-shots-") + scheme);
            // A server that never answers keeps the download open for as long as the pictures
            // take, whatever the speed of the machine.
            QVERIFY(source.serve(env.defaults(), HttpFake::Response::neverAnswer()));
            source.whisper->downloadModel();
            QuickTestStep page(env.defaults(), env.notifications(), env.scheduler(), &recorder, nullptr,
                               source.whisper.get(), &foundRecognizer);
            page.resize(836, 500);
            page.show();
            QVERIFY(PracticeTest::saveScreenshot(&page, QStringLiteral("quicktest-downloading-") + scheme));
            env.notifications().post(HotkeyNotifications::fnKeySetupComplete());
            env.scheduler().runDue();
            QVERIFY(PracticeTest::saveScreenshot(&page, QStringLiteral("quicktest-waiting-model-") + scheme));
        }
        {
            QuickTestStep page(env.defaults(), env.notifications(), env.scheduler(), &recorder, nullptr,
                               nullptr, [] { return QString(); });
            page.resize(836, 500);
            page.show();
            env.notifications().post(HotkeyNotifications::fnKeySetupComplete());
            env.scheduler().runDue();
            QVERIFY(PracticeTest::saveScreenshot(&page, QStringLiteral("quicktest-no-recognizer-") + scheme));
        }
        // Clears the palette set for the application above, which would otherwise carry over into
        // the next row.
        QApplication::setPalette(QPalette());
    }

private:
    // Of the keys the rows accept, Alt_R is the one whose readable name differs from the stored
    // one; Menu and F13 are shown as they are stored. A new accepted row with a differing name
    // needs a case here.
    static QString X11KeyAdapterName(const QString& stored)
    {
        return stored == QStringLiteral("Alt_R") ? QStringLiteral("Right Alt") : stored;
    }
};

QTEST_MAIN(KeyStepsTest)
#include "tst_key_steps.moc"
