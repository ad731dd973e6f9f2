#include "DictationWorld.h"

#include "HttpFake.h"
#include "LogCapture.h"
#include "app/wiring/DictationQuitWait.h"
#include "app/wiring/DictationWiring.h"
#include "dictation/AudioEngineService.h"
#include "dictation/AudioManager.h"
#include "dictation/AudioRecordingService.h"
#include "dictation/DictationProblem.h"
#include "hud/AudioHUDService.h"
#include "hud/HUDAuthView.h"
#include "hud/HUDProblemView.h"
#include "hud/HUDWindow.h"
#include "scheduler/ManualScheduler.h"

#include <Screenshots.h>

#include "../input/InsertionFakes.h"

#include <QApplication>
#include <QClipboard>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QtTest>

namespace {

HUDWindow* visiblePanel()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* panel = dynamic_cast<HUDWindow*>(widget); panel && panel->isVisible())
            return panel;
    }
    return nullptr;
}

} // namespace

// The dictation road as the application builds it, without sound: what a start does for a user who is not
// signed in.
class DictationWiringTest : public QObject
{
    Q_OBJECT

    ManualScheduler m_scheduler;

private Q_SLOTS:
    void init() { Scheduler::setShared(&m_scheduler); }
    void cleanup() { Scheduler::setShared(nullptr); }

    void signedOutStartShowsTheSignInPromptAndRecordsNothing()
    {
        DictationWorld world(QStringLiteral("dictwire-signedout"), false);
        world.startServices();
        QVERIFY(!world.auth->isAuthenticated());
        DictationWiring wiring(world.wiringServices(), {.startHotkeys = false});
        QCOMPARE(wiring.hotkeyManager(), nullptr);
        AudioManager& audio = wiring.audioManager();
        QSignalSpy recording(&audio, &AudioManager::isRecordingChanged);
        LogCapture log;

        audio.setRecordingMode(RecordingMode::transcriptionOnly);
        audio.startRecording();
        m_scheduler.advance(0.2);
        QVERIFY(log.contains(QStringLiteral("User is not authenticated. Showing sign-in prompt.")));
        HUDWindow* panel = visiblePanel();
        QVERIFY(panel);
        auto* signIn = panel->findChild<HUDAuthView*>();
        QVERIFY(signIn && signIn->isVisible());

        // The prompt goes after its time; nothing was recorded meanwhile.
        m_scheduler.advance(5.0);
        m_scheduler.advance(0.2);
        QTRY_VERIFY(!visiblePanel());
        QVERIFY(recording.isEmpty());
        QVERIFY(!audio.isRecording());
        QVERIFY(!audio.recordingMode().has_value());
        QCOMPARE(audio.audioEngineService().engineState(), AudioEngineState::inactive);
        QVERIFY(world.recordings().isEmpty());
    }

    // Without a speech model nothing could become text: the start records nothing, the panel says so and
    // offers the download, which comes from the model repository with its progress.
    void aMissingSpeechModelIsShownAndDownloadedFromThePanel()
    {
        DictationWorld world(QStringLiteral("dictwire-nomodel"), true);
        HttpFake mirror;
        QVERIFY(mirror.start());
        const QByteArray model(400'000, 'm');
        mirror.route("GET", QStringLiteral("/mirror/resolve/main/ggml-small.bin"),
                     HttpFake::Response{.status = 200, .body = model});
        world.defaults.setValue(QStringLiteral("modelRepositoryURL"),
                                mirror.url(QStringLiteral("/mirror/resolve/main/")).toString());
        world.startServices();
        DictationWiring wiring(world.wiringServices(), {.startHotkeys = false});
        AudioManager& audio = wiring.audioManager();
        LogCapture log;

        audio.setRecordingMode(RecordingMode::transcriptionOnly);
        audio.startRecording();
        m_scheduler.advance(0.2);
        QVERIFY(!audio.isRecording());
        QVERIFY(!audio.isAudioSetupInProgress());
        HUDWindow* panel = visiblePanel();
        QVERIFY(panel);
        auto* problem = panel->findChild<HUDProblemView*>();
        QVERIFY(problem && problem->isVisible());
        QCOMPARE(problem->message(), QStringLiteral("Download the speech model to start dictating."));
        QVERIFY(problem->downloadButton()->isVisible());
        QCOMPARE(problem->downloadButton()->accessibleName(), QStringLiteral("Download Speech Model"));
        // The button says how large the download is, in the figure the guide and Settings use.
        QCOMPARE(problem->downloadButton()->text(), QStringLiteral("Download (465 MB)"));
        Screenshots::save(panel, QStringLiteral("app"), QStringLiteral("panel-model-missing"));

        problem->downloadButton()->click();
        QVERIFY(world.whisper->isDownloading());
        QVERIFY(problem->progressBar()->isVisible());
        QVERIFY(!problem->downloadButton()->isVisible());
        // The bar is told in words too: how far the download is.
        QVERIFY2(
            QRegularExpression(QStringLiteral("^Downloading the speech model: \\d+ of (about )?\\d+ MB$"))
                .match(problem->message())
                .hasMatch(),
            qPrintable(problem->message()));
        Screenshots::save(panel, QStringLiteral("app"), QStringLiteral("panel-model-downloading"));
        // The panel stays while the download runs, however long that takes.
        m_scheduler.advance(30.0);
        QVERIFY(visiblePanel());
        QTRY_VERIFY(!world.whisper->isDownloading());
        QCOMPARE(world.whisper->errorMessage(), QString());
        QFile stored(AppPaths::whisperDir() + QStringLiteral("/ggml-small.bin"));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.size(), model.size());
        m_scheduler.advance(2.0);
        m_scheduler.advance(0.2);
        QTRY_VERIFY(!visiblePanel());
        QCOMPARE(
            log.count(QStringLiteral("Dictation problem: Download the speech model to start dictating.")), 1);
        QVERIFY(world.recordings().isEmpty());
    }

    // A download that fails near the end of the panel's time: the reason stays up long enough to be read, and
    // the download can be tried again.
    void aFailedDownloadStaysReadableOnThePanel()
    {
        DictationWorld world(QStringLiteral("dictwire-faileddownload"), true);
        HttpFake mirror;
        QVERIFY(mirror.start());
        mirror.route("GET", QStringLiteral("/mirror/resolve/main/ggml-small.bin"),
                     HttpFake::Response::text("gone", 404));
        world.defaults.setValue(QStringLiteral("modelRepositoryURL"),
                                mirror.url(QStringLiteral("/mirror/resolve/main/")).toString());
        world.startServices();
        DictationWiring wiring(world.wiringServices(), {.startHotkeys = false});
        AudioManager& audio = wiring.audioManager();

        audio.setRecordingMode(RecordingMode::transcriptionOnly);
        audio.startRecording();
        m_scheduler.advance(0.2);
        HUDWindow* panel = visiblePanel();
        QVERIFY(panel);
        auto* problem = panel->findChild<HUDProblemView*>();
        QVERIFY(problem);
        m_scheduler.advance(AudioHUDService::problemDuration - 1.0);
        problem->downloadButton()->click();
        QTRY_VERIFY(!world.whisper->isDownloading());
        QCOMPARE(problem->message(),
                 QStringLiteral("The download failed: The model server answered with HTTP status 404."));

        // The panel's usual time ends; the failure keeps it up for that long again.
        m_scheduler.advance(1.0);
        m_scheduler.advance(AudioHUDService::problemDuration - 0.5);
        QVERIFY(visiblePanel());
        QVERIFY(problem->downloadButton()->isVisible());
        m_scheduler.advance(1.0);
        m_scheduler.advance(0.2);
        QTRY_VERIFY(!visiblePanel());
    }

    // A phrase dictated while a password entry has the focus is typed nowhere, and the panel says why.
    void aPasswordFieldGetsNothingAndThePanelSaysSo()
    {
        DictationWorld world(QStringLiteral("dictwire-password"), true);
        FakeKeyInjector keys;
        world.keys = &keys;
        world.startServices();
        FakeAccessibility accessibility;
        accessibility.focused = QStringLiteral("entry");
        accessibility.nodes[QStringLiteral("entry")] = {.role = QStringLiteral("AXSecureTextField"),
                                                        .value = QString(),
                                                        .editable = true,
                                                        .focused = true};
        Accessibility::setShared(&accessibility);
        auto restore = qScopeGuard([] { Accessibility::setShared(nullptr); });
        DictationWiring wiring(world.wiringServices(), {.startHotkeys = false});

        world.insertion->processTranscription(QStringLiteral("my secret"), true);
        QVERIFY(keys.sent.isEmpty());
        QVERIFY(world.insertion->finalizedText.isEmpty());
        m_scheduler.advance(0.2);
        HUDWindow* panel = visiblePanel();
        QVERIFY(panel);
        auto* problem = panel->findChild<HUDProblemView*>();
        QVERIFY(problem && problem->isVisible());
        QCOMPARE(problem->message(),
                 QStringLiteral("Nothing was typed: dictation does not type into password fields."));
        QVERIFY(!problem->downloadButton()->isVisible());
    }

    // The program has the focus but its focused field does not answer: the phrase is not typed blind. It
    // waits on the clipboard, and the panel shows it with the whole message, every line of it.
    void aPhraseForAFieldThatDoesNotAnswerIsShownReadyToPaste()
    {
        DictationWorld world(QStringLiteral("dictwire-noanswer"), true);
        FakeKeyInjector keys;
        world.keys = &keys;
        world.startServices();
        FakeAccessibility accessibility;
        accessibility.focusedError = AccessibilityError::CannotComplete;
        Accessibility::setShared(&accessibility);
        auto restore = qScopeGuard([] { Accessibility::setShared(nullptr); });
        DictationWiring wiring(world.wiringServices(), {.startHotkeys = false});

        world.insertion->processTranscription(QStringLiteral("please call me back tomorrow morning"), true);
        QVERIFY(keys.sent.isEmpty());
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("Please call me back tomorrow morning "));
        m_scheduler.advance(0.2);
        HUDWindow* panel = visiblePanel();
        QVERIFY(panel);
        auto* problem = panel->findChild<HUDProblemView*>();
        QVERIFY(problem && problem->isVisible());
        QVERIFY2(problem->message().startsWith(QStringLiteral("Nothing was typed")),
                 qPrintable(problem->message()));
        QVERIFY(problem->message().contains(QStringLiteral("Please call me back tomorrow morning")));
        // Where the words are saved too, on the disk at once: the person may copy over the clipboard.
        QStringList texts;
        QDirIterator it(DictationQuitWait::keptFolder(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            texts << it.next();
        QCOMPARE(texts.size(), 1);
        QCOMPARE(QFileInfo(texts.first()).fileName(), DictationQuitWait::keptTextName());
        QVERIFY2(problem->message().contains(texts.first()), qPrintable(problem->message()));
        QGuiApplication::clipboard()->setText(QStringLiteral("the person's own copy"));
        QFile text(texts.first());
        QVERIFY(text.open(QIODevice::ReadOnly));
        QCOMPARE(text.readAll(), QByteArray("Please call me back tomorrow morning\n"));
        QLabel* label = problem->messageLabel();
        QVERIFY2(
            label->height() >= label->heightForWidth(label->width()),
            qPrintable(
                QStringLiteral("%1 < %2").arg(label->height()).arg(label->heightForWidth(label->width()))));
        QVERIFY(panel->geometry().bottom() <= panel->screen()->geometry().bottom());
        Screenshots::save(panel, QStringLiteral("app"),
                          QStringLiteral("recording-panel-field-did-not-answer"));
    }

    // A recording that cannot be written any more (a full disk) ends with the reason on the panel.
    void aRecordingThatCannotBeWrittenIsShownOnThePanel()
    {
        DictationWorld world(QStringLiteral("dictwire-diskfull"), true);
        world.startServices();
        DictationWiring wiring(world.wiringServices(), {.startHotkeys = false});
        LogCapture log;
        Q_EMIT wiring.audioManager().recordingService().writeFailed(
            Error{QStringLiteral("WavWriter"), 1, QStringLiteral("Cannot write: No space left on device")});
        QCoreApplication::processEvents();
        m_scheduler.advance(0.2);
        HUDWindow* panel = visiblePanel();
        QVERIFY(panel);
        auto* problem = panel->findChild<HUDProblemView*>();
        QVERIFY(problem && problem->isVisible());
        QVERIFY2(problem->message().contains(QStringLiteral("could not be written")),
                 qPrintable(problem->message()));
        QCOMPARE(log.count(QStringLiteral("Dictation problem: ") + problem->message()), 1);
    }

    // whisper-cli as built at set-up, with a model file it cannot load: its check fails, and a start shows
    // that on the panel instead of recording phrases that nothing would transcribe.
    void aRecognizerThatFailsIsShownOnThePanel()
    {
        const QString whisperCli = qEnvironmentVariable("TALVO_TEST_WHISPER_CLI");
        TALVO_REQUIRE_SERVICE(QFileInfo(whisperCli).isExecutable(),
                              "whisper-cli built by scripts/build-recognizer");
        DictationWorld world(QStringLiteral("dictwire-badrecognizer"), true);
        world.startServices(whisperCli);
        QTRY_VERIFY_WITH_TIMEOUT(world.whisper->recognizerCheckFailed(), 30000);
        QVERIFY(!world.whisper->isReady());
        DictationWiring wiring(world.wiringServices(), {.startHotkeys = false});
        AudioManager& audio = wiring.audioManager();

        audio.setRecordingMode(RecordingMode::transcriptionOnly);
        audio.startRecording();
        m_scheduler.advance(0.2);
        QVERIFY(!audio.isRecording());
        HUDWindow* panel = visiblePanel();
        QVERIFY(panel);
        auto* problem = panel->findChild<HUDProblemView*>();
        QVERIFY(problem && problem->isVisible());
        QCOMPARE(problem->message(), dictationProblemMessage(DictationProblem::recognizerCheckFailed));
        QVERIFY(!problem->downloadButton()->isVisible());
        m_scheduler.advance(AudioHUDService::problemDuration);
        m_scheduler.advance(0.2);
        QTRY_VERIFY(!visiblePanel());
    }
};

QTEST_MAIN(DictationWiringTest)
#include "tst_dictwire.moc"
