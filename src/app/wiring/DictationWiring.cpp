/*
 * Builds the dictation objects around one AudioManager and joins them to the services passed in.
 * Problems from transcription, the segment queue, the recorder and text insertion all go to one
 * DictationProblemReporter; its problemRaised signal then stops the recording and shows the panel.
 * The constructor also installs callbacks in services it does not own, and the destructor takes
 * them out again. Hotkeys are optional and stay silent until startListening. The quit calls go to
 * DictationQuitWait.
 */
#include "app/wiring/DictationWiring.h"

#include "accessibility/Accessibility.h"
#include "account/AccountConfiguration.h"
#include "account/AuthenticationManager.h"
#include "app/wiring/AudioManagerRecordingCoordinator.h"
#include "app/wiring/AuthenticationSignInState.h"
#include "app/wiring/DictationQuitWait.h"
#include "app/wiring/HUDRecordingPanel.h"
#include "app/wiring/InsertionServiceSession.h"
#include "app/wiring/KeptDictationAudio.h"
#include "app/wiring/KeptWordsFile.h"
#include "app/wiring/ReporterProblemState.h"
#include "app/wiring/ResultHandlerTranscriptRouter.h"
#include "app/wiring/TranscriptionSegmentTranscriber.h"
#include "app/wiring/WhisperSpeechModel.h"
#include "app/wiring/WorkspaceSelectedTextCapture.h"
#include "desktop_notifications/DesktopNotifier.h"
#include "dictation/AudioManager.h"
#include "dictation/AudioProcessingQueueService.h"
#include "dictation/AudioRecordingService.h"
#include "dictation/AudioTranscriptionService.h"
#include "dictation/DictationProblemReporter.h"
#include "dictation/RecognizerLocator.h"
#include "dictation/SpeechToTextUploader.h"
#include "dictation/TranscriptionResultHandler.h"
#include "dictation/WhisperManager.h"
#include "hud/AudioHUDService.h"
#include "input/GlobalHotkeyManager.h"
#include "input/TextInsertionService.h"
#include "keys/XInputKeyListener.h"

#include <QPointer>
#include <QWidget>

// Members in the order they are built; they go in reverse, so each goes before what it uses.
struct DictationWiring::Parts
{
    std::unique_ptr<AuthenticationSignInState> signIn;
    std::unique_ptr<AudioHUDService> hud;
    std::unique_ptr<HUDRecordingPanel> panel;
    std::unique_ptr<TranscriptionSegmentTranscriber> transcriber;
    std::unique_ptr<ResultHandlerTranscriptRouter> router;
    std::unique_ptr<InsertionServiceSession> insertionSession;
    std::unique_ptr<WhisperSpeechModel> speechModel;
    std::unique_ptr<DesktopNotifier> notifier;
    std::unique_ptr<DictationProblemReporter> problems;
    std::unique_ptr<ReporterProblemState> problemState;
    // Holds plain pointers to parts declared above it, and parts below hold references to it.
    // Moving this member would let one of them outlive what it uses.
    std::unique_ptr<AudioManager> audioManager;
    std::unique_ptr<AudioProcessingQueueService> segmentQueue;
    // Declared before quitWait, which keeps a reference to it.
    std::unique_ptr<KeptWordsFile> keptWords;
    std::unique_ptr<DictationQuitWait> quitWait;
    std::unique_ptr<KeptDictationAudio> keptAudio;
    // This and the next two stay null unless Options::startHotkeys is set, so code that uses them
    // tests for null first.
    std::unique_ptr<AudioManagerRecordingCoordinator> coordinator;
    std::unique_ptr<WorkspaceSelectedTextCapture> selection;
    std::unique_ptr<GlobalHotkeyManager> hotkeys;
};

// The parts are created in member order because later ones take pointers or references to earlier
// ones. The insertion and results services must outlive this object, since its destructor still
// calls them.
DictationWiring::DictationWiring(Services services, Options options, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_parts(std::make_unique<Parts>())
{
    Parts& p = *m_parts;
    AudioTranscriptionService& transcription = services.transcription;
    WhisperManager& whisper = services.whisper;
    TranscriptionResultHandler& results = services.results;
    TextInsertionService& insertion = services.insertion;

    p.signIn = std::make_unique<AuthenticationSignInState>(services.auth);
    p.hud = std::make_unique<AudioHUDService>(p.signIn.get());
    p.panel = std::make_unique<HUDRecordingPanel>(*p.hud);
    p.transcriber = std::make_unique<TranscriptionSegmentTranscriber>(transcription);
    p.router = std::make_unique<ResultHandlerTranscriptRouter>(results);
    p.insertionSession = std::make_unique<InsertionServiceSession>(insertion);
    p.speechModel = std::make_unique<WhisperSpeechModel>(whisper);
    p.notifier = std::make_unique<DesktopNotifier>();
    // The locator is handed over as a function and is not called here.
    p.problems =
        std::make_unique<DictationProblemReporter>(whisper, p.notifier.get(), &RecognizerLocator::find);
    p.problemState = std::make_unique<ReporterProblemState>(*p.problems, whisper);
    // Set afterwards because the panel's service is built before the reporter this state reads
    // from.
    p.hud->setProblemSource(p.problemState.get());

    // The pointers set below are borrowed. Parts keeps ownership, and its member order keeps them
    // alive until the manager has gone.
    AudioManagerServices neighbours;
    neighbours.signIn = p.signIn.get();
    neighbours.panel = p.panel.get();
    neighbours.transcriber = p.transcriber.get();
    neighbours.router = p.router.get();
    neighbours.textInsertion = p.insertionSession.get();
    neighbours.speechModel = p.speechModel.get();
    // The reporter has two roles: it is the manager's gate as well as the place where problems are
    // collected.
    neighbours.gate = p.problems.get();
    // Options was taken by value, so its factories can be moved out; only startHotkeys is read
    // from it after this.
    neighbours.captureFactory = std::move(options.captureFactory);
    neighbours.decoderFactory = std::move(options.decoderFactory);
    // Read with the rest of what follows the first paint (AppServices::startWatchingTheDesktop).
    neighbours.readPermissionsLater = true;
    p.audioManager =
        std::make_unique<AudioManager>(services.permissions, services.deviceMonitor, std::move(neighbours));

    // Only this coordinator's segments: a second one (the first-run wizard's) keeps its own.
    p.segmentQueue =
        std::make_unique<AudioProcessingQueueService>(transcription, whisper, p.audioManager.get());
    // A phrase the recogniser fails is kept where a quit keeps its phrases, and becomes text at a start.
    p.segmentQueue->keepFailedSegmentsIn(DictationQuitWait::keptFolder());
    // Uses the same folder as the failed segments above, so text and audio that were not typed end
    // up together.
    p.keptWords =
        std::make_unique<KeptWordsFile>(DictationQuitWait::keptFolder(), DictationQuitWait::keptTextName());
    // Its constructor installs the insertion service's phrase-kept and after-quit callbacks, which
    // is why the destructor below clears two callbacks that are not set in this constructor.
    p.quitWait = std::make_unique<DictationQuitWait>(*p.audioManager, *p.segmentQueue, insertion,
                                                     *p.keptWords, p.notifier.get());
    // The panel that shows kept words says where they are saved, or that they could not be.
    connect(p.quitWait.get(), &DictationQuitWait::keptWordsWritten, p.problems.get(),
            &DictationProblemReporter::keptWordsWritten);
    // What an earlier quit kept as audio becomes text once the recogniser is ready.
    p.keptAudio = std::make_unique<KeptDictationAudio>(whisper, &transcription.uploader(), p.notifier.get());
    p.keptAudio->start();

    // A problem stops the dictation it hit and is shown on the panel.
    connect(p.segmentQueue.get(), &AudioProcessingQueueService::transcriptionFailed, p.problems.get(),
            &DictationProblemReporter::reportRecognizerFailure);
    // The transcription service is not owned here. With the reporter as receiver, Qt drops these
    // connections when the reporter is destroyed.
    connect(&transcription, &AudioTranscriptionService::speechServiceUnreachable, p.problems.get(),
            &DictationProblemReporter::reportSpeechServiceUnreachable);
    connect(&transcription, &AudioTranscriptionService::speechServiceFailed, p.problems.get(),
            &DictationProblemReporter::reportSpeechServiceFailed);
    connect(p.segmentQueue.get(), &AudioProcessingQueueService::failedPhraseLost, p.problems.get(),
            &DictationProblemReporter::reportFailedPhraseLost);
    // Looks the parts up when the signal arrives, because the coordinator is created further down
    // and may not exist at all.
    connect(p.problems.get(), &DictationProblemReporter::problemRaised, this, [this] {
        Parts& parts = *m_parts;
        AudioManager& audio = *parts.audioManager;
        // Setup counts as well: a problem raised while the microphone is still being opened must
        // also end the attempt. If neither holds, the problem is only shown. Example: the
        // recogniser fails during a dictation, so the check is armed, recording stops and the
        // panel appears. A press while it is visible records nothing; a press after it has closed
        // starts a new dictation.
        if (audio.isRecording() || audio.isAudioSetupInProgress()) {
            // The person's next press of the dictation hotkey, while the problem is shown, was meant to end
            // this dictation.
            if (parts.coordinator && !audio.isStoppingRecording() && !audio.currentRecording().meeting)
                parts.coordinator->endedByProblem(
                    [hud = parts.hud.get()] { return hud->isProblemVisible(); });
            // Called for meetings too; only the swallowed press is limited to dictation. A stop
            // reports recording as false, which leaves the armed check in place.
            audio.stopRecording();
        }
        // Comes after the stop, and runs even when nothing was being recorded.
        parts.panel->showProblem(&audio);
    });

    // A recording that cannot be written any more ends, told once on the panel and by a notification.
    connect(
        &p.audioManager->recordingService(), &AudioRecordingService::writeFailed, p.problems.get(),
        [problems = p.problems.get()] { problems->reportDiskFull(); }, Qt::QueuedConnection);

    // The insertion service keeps these callbacks and is not owned here, so each one holds the
    // reporter weakly and does nothing once it is gone. The ones that receive text pass it on
    // unchanged.
    insertion.accessibilityTextInsertion.setHiddenFieldRefused(
        [problems = QPointer<DictationProblemReporter>(p.problems.get())] {
            if (problems)
                problems->reportPasswordField();
        });
    insertion.accessibilityTextInsertion.setUnansweredFieldKept(
        [problems = QPointer<DictationProblemReporter>(p.problems.get())](const QString& kept) {
            if (problems)
                problems->reportFieldDidNotAnswer(kept);
        });
    insertion.accessibilityTextInsertion.setNotFoundFieldKept(
        [problems = QPointer<DictationProblemReporter>(p.problems.get())](const QString& kept) {
            if (problems)
                problems->reportFieldNotFound(kept);
        });
    insertion.accessibilityTextInsertion.setSelectedCellKept(
        [problems = QPointer<DictationProblemReporter>(p.problems.get())](const QString& kept) {
            if (problems)
                problems->reportSelectedCell(kept);
        });
    insertion.accessibilityTextInsertion.setUnreadPasteKept(
        [problems = QPointer<DictationProblemReporter>(p.problems.get())](const QString& kept) {
            if (problems)
                problems->reportPasteNotRead(kept);
        });
    insertion.accessibilityTextInsertion.setFocusMovedKept(
        [problems = QPointer<DictationProblemReporter>(p.problems.get())](const QString& kept) {
            if (problems)
                problems->reportFocusMoved(kept);
        });
    // Unlike its neighbours this one takes a second value, onClipboard, and the reporter needs
    // both.
    insertion.accessibilityTextInsertion.setClipboardTaken(
        [problems = QPointer<DictationProblemReporter>(p.problems.get())](const QString& kept,
                                                                          bool onClipboard) {
            if (problems)
                problems->reportClipboardTaken(kept, onClipboard);
        });
    insertion.accessibilityTextInsertion.setPasteTaken(
        [problems = QPointer<DictationProblemReporter>(p.problems.get())](const QString& kept) {
            if (problems)
                problems->reportPasteTaken(kept);
        });
    // The handler is given a plain pointer, which the destructor resets to null.
    results.setTextInsertion(&insertion);
    // The provider is set on the class, not on one uploader. It reads the configuration each time
    // it is called, so a key changed later is picked up, and no key gives an empty string.
    SpeechToTextUploader::setApiKeyProvider(
        [] { return AccountConfiguration::apiKey().value_or(QString()); });

    if (options.startHotkeys) {
        // Has no parent, so the unique_ptr in Parts is its sole owner.
        p.coordinator = std::make_unique<AudioManagerRecordingCoordinator>(*p.audioManager);
        p.selection = std::make_unique<WorkspaceSelectedTextCapture>(
            services.keys, services.insertion.clipboardTextInsertion);
        // Takes the coordinator and the selection by reference, so both are created first and
        // destroyed after it.
        p.hotkeys = std::make_unique<GlobalHotkeyManager>(
            *p.coordinator, *p.selection,
            [&injected = services.injectedKeys] { return XInputKeyListener::create(injected); },
            services.hotkeys, GlobalHotkeyManager::Listening::whenStarted);
    }
}

// The body runs while all the parts still exist; they are destroyed after it, in reverse member
// order.
DictationWiring::~DictationWiring()
{
    // Goes first, so that no hotkey can start a dictation while the callbacks below are being
    // removed.
    m_parts->hotkeys.reset();
    // An empty function uninstalls a callback. A callback added in the constructor needs its
    // matching line here, or the service keeps it after this object has gone.
    m_services.insertion.accessibilityTextInsertion.setHiddenFieldRefused({});
    m_services.insertion.accessibilityTextInsertion.setUnansweredFieldKept({});
    m_services.insertion.accessibilityTextInsertion.setNotFoundFieldKept({});
    m_services.insertion.accessibilityTextInsertion.setSelectedCellKept({});
    m_services.insertion.accessibilityTextInsertion.setUnreadPasteKept({});
    m_services.insertion.accessibilityTextInsertion.setFocusMovedKept({});
    m_services.insertion.accessibilityTextInsertion.setClipboardTaken({});
    m_services.insertion.accessibilityTextInsertion.setPasteTaken({});
    // This and the next were installed by DictationQuitWait, which is still alive at this point.
    m_services.insertion.accessibilityTextInsertion.setPhraseKept({});
    m_services.insertion.accessibilityTextInsertion.setAfterQuit({});
    // Replaces the provider with an empty function for the whole class.
    SpeechToTextUploader::setApiKeyProvider({});
    m_services.results.setTextInsertion(nullptr);
}

// Without hotkeys the first step is skipped, but the accessibility call is still made. Its result
// is dropped on purpose, as the cast to void shows.
void DictationWiring::startListening()
{
    if (m_parts->hotkeys)
        m_parts->hotkeys->startListening();
    (void)Accessibility::shared().lastFocusedElement();
}

AudioManager& DictationWiring::audioManager() const
{
    // Set in the constructor whatever the options, so there is no null test here.
    return *m_parts->audioManager;
}

AudioProcessingQueueService& DictationWiring::segmentQueue() const
{
    return *m_parts->segmentQueue;
}

bool DictationWiring::isTypingLastPhrases() const
{
    // True while a stopped dictation still has words to hand on, a phrase waits in line or a paste
    // is unfinished.
    return m_parts->quitWait->isTyping();
}

void DictationWiring::stopBeforeQuit()
{
    m_parts->quitWait->stopBeforeQuit();
}

void DictationWiring::finishBeforeQuit(double waitLimit)
{
    // Calls stopBeforeQuit itself, so an earlier call to it is not required. With nothing pending
    // there is no wait, but the final step that keeps untyped words still runs.
    m_parts->quitWait->finishBeforeQuit(waitLimit);
}

GlobalHotkeyManager* DictationWiring::hotkeyManager() const
{
    // Null when the wiring was built without startHotkeys. The caller gets a borrowed pointer that
    // ends with this object.
    return m_parts->hotkeys.get();
}
