/*
 * Runs a small state machine over one page: wait for a key tap, wait until speech can be
 * transcribed if something blocks it, listen, then show that the test has passed. Showing the page
 * registers the observers and hiding it removes them; a non-zero m_observer marks that the test is
 * active. Taps, speech model signals and arriving words change the stage through setStage, and
 * refresh() then derives the widgets' texts and visibility from the stage, the recorder and the
 * blocker. Two counters, m_untranscribed and m_earlierTries, decide which text field receives
 * words, so that late words of one try do not pass the next.
 */
#include "onboarding/QuickTestStep.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "dictation/AudioProcessingQueueService.h"
#include "dictation/DictationProblem.h"
#include "dictation/RecordingOrigin.h"
#include "dictation/WhisperManager.h"
#include "input/HotkeyNotifications.h"
#include "input/RecordingCoordinator.h"
#include "input/TextInsertionService.h"
#include "keys/X11KeyAdapter.h"
#include "log/Log.h"
#include "onboarding/KeyAnimationTimeline.h"
#include "onboarding/OnboardingWidgets.h"
#include "scheduler/Scheduler.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/Icons.h"

#include <QPainter>

namespace {
Q_LOGGING_CATEGORY(lcQuickTestStep, "talvo.QuickTestStep")

void log(const QString& line)
{
    Log::console(lcQuickTestStep(), line);
}

// The page's badge: a pale blue disc with the symbol of the stage.
QPixmap stageBadge(const QString& symbol, const QColor& colour, int symbolSize, qreal ratio,
                   const QColor& disc, double scale = 1.0, double turn = 0)
{
    // The pixmap is allocated in device pixels but painted in logical units: at a ratio of 2 it is
    // 200 by 200 pixels, while the painter still works in a square of 100.
    QPixmap pixmap(QSize(100, 100) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(QRectF(0, 0, 100, 100));
    // These transforms turn and scale the symbol about the centre (50, 50) instead of the corner.
    // The disc is painted before them, so it stays full size and still while the symbol springs.
    painter.translate(50, 50);
    painter.rotate(turn);
    painter.scale(scale, scale);
    painter.translate(-50, -50);
    // Centres the symbol: a size of 40 gives an offset of 30, a size of 90 an offset of 5.
    const double offset = (100 - symbolSize) / 2.0;
    painter.drawPixmap(QRectF(offset, offset, symbolSize, symbolSize),
                       Icons::pixmap(symbol, QSize(symbolSize, symbolSize), colour, ratio),
                       QRectF(0, 0, symbolSize * ratio, symbolSize * ratio));
    return pixmap;
}

// A wrapping label placed by alignment shrinks to its one-line hint and clips its other lines: give it a
// fixed measure and the height its text needs at that measure.
void fitWrapped(QLabel* label, int width = 400)
{
    label->setFixedWidth(width);
    // The height is measured from the label's current text, so the text has to be set before this
    // is called, and the call repeated whenever it changes.
    label->setMinimumHeight(label->heightForWidth(width));
}

} // namespace

// Builds the widgets and the lasting connections, but does not start the test: that waits for
// showEvent. The recorder, insertion service and whisper manager may be null, and each use checks
// for it; m_whisper also becomes null by itself if the manager is destroyed.
QuickTestStep::QuickTestStep(UserDefaults& defaults, NotificationCenter& notifications, Scheduler& scheduler,
                             RecordingCoordinator* recorder, TextInsertionService* insertion,
                             WhisperManager* whisper, RecognizerFinder findRecognizer, QWidget* parent)
    : QWidget(parent)
    , m_defaults(defaults)
    , m_notifications(notifications)
    , m_scheduler(scheduler)
    , m_recorder(recorder)
    , m_insertion(insertion)
    , m_whisper(whisper)
    , m_findRecognizer(std::move(findRecognizer))
    , m_animation(new KeyAnimationTimeline(scheduler, this))
{
    setObjectName(QStringLiteral("quickTestStep"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new PermissionStepLayout(this);
    outer->addWidget(page);
    // The 6 of 6 holds until setStepNumber is called.
    m_header = new StepHeader(6, 6, tr("Quick Test"), this);
    page->header()->addWidget(m_header);

    auto* content = page->content();
    m_icon = new QLabel(this);
    m_icon->setFixedSize(100, 100);
    content->addWidget(m_icon, 0, Qt::AlignHCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(12);
    // Labels are created empty; refresh() at the end of the constructor gives them their first
    // texts.
    m_title = OnboardingText::label(QString(), OnboardingText::Style::subtitle, this);
    texts->addWidget(m_title);
    m_message = OnboardingText::label(QString(), OnboardingText::Style::body, this);
    texts->addWidget(m_message, 0, Qt::AlignHCenter);
    content->addLayout(texts);

    m_phrase = new QLineEdit(this);
    // Only dictated words pass the test: the field shows them and takes no typing.
    m_phrase->setReadOnly(true);
    m_phrase->setAccessibleName(tr("Test phrase"));
    m_phrase->setPlaceholderText(tr("Your words appear here"));
    m_phrase->setFixedWidth(400);
    m_phrase->setMinimumHeight(32);
    content->addWidget(m_phrase, 0, Qt::AlignHCenter);
    // textChanged also reports changes made by code, which a read-only field depends on. It fires
    // for the clear() in tryAgain too, which phraseEdited ignores because the phrase is then
    // empty.
    connect(m_phrase, &QLineEdit::textChanged, this, &QuickTestStep::phraseEdited);
    m_download = OnboardingText::label(QString(), OnboardingText::Style::caption, this);
    m_download->setObjectName(QStringLiteral("downloadText"));
    content->addWidget(m_download, 0, Qt::AlignHCenter);

    auto* buttons = page->buttons();
    m_listen = new QPushButton(this);
    m_listen->setObjectName(QStringLiteral("listenButton"));
    connect(m_listen, &QPushButton::clicked, this, &QuickTestStep::listenPressed);
    buttons->addWidget(m_listen, 0, Qt::AlignHCenter);
    m_retry = new QPushButton(Icons::symbol(QStringLiteral("arrow.down.circle")), QString(), this);
    m_retry->setObjectName(QStringLiteral("retryButton"));
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (m_whisper)
            m_whisper->downloadModel();
    });
    buttons->addWidget(m_retry, 0, Qt::AlignHCenter);
    m_getStarted = new QPushButton(tr("Get Started"), this);
    m_getStarted->setObjectName(QStringLiteral("continueButton"));
    m_getStarted->setAccessibleName(tr("Get Started"));
    connect(m_getStarted, &QPushButton::clicked, this, &QuickTestStep::continueRequested);
    // Once the test has passed the keyboard is still in the test's field, and Get Started is drawn as the
    // default: Return there presses it, as in a dialog.
    connect(m_phrase, &QLineEdit::returnPressed, this, [this] {
        if (m_getStarted->isDefault() && m_getStarted->isVisible() && m_getStarted->isEnabled())
            m_getStarted->click();
    });
    buttons->addWidget(m_getStarted, 0, Qt::AlignHCenter);
    m_note = OnboardingText::label(QString(), OnboardingText::Style::caption, this);
    m_note->setObjectName(QStringLiteral("notSetUpNote"));
    buttons->addWidget(m_note, 0, Qt::AlignHCenter);

    // Belongs to no layout and stays hidden; it exists as a target for words that must not count.
    m_earlierWords = new QLineEdit(this);
    m_earlierWords->setObjectName(QStringLiteral("earlierTryWords"));
    m_earlierWords->hide();

    if (m_recorder) {
        connect(m_recorder, &RecordingCoordinator::isRecordingChanged, this, [this](bool recording) {
            // A dictation started with a hotkey while the test shows is a try too: its words come before
            // those of any later one.
            const bool dictation = m_recorder->recordingMode() != RecordingMode::meetingTranscription;
            // m_startedRecording is set before startRecording() is called, so the page's own start
            // is counted here. A start with neither that flag nor an active test, or an active
            // test but a meeting, is not. The end of a recording leaves the count alone, since its
            // words are still to come.
            if (recording && (m_startedRecording || (m_observer != 0 && dictation)))
                ++m_untranscribed;
            refresh();
        });
        // The recordings are transcribed in the order they were made, each end announced after its words.
        m_notifications.observe(AudioProcessingQueueService::recordingTranscribedNotification, this,
                                [this](const Notification& notification) {
                                    // A notification without an origin is taken for a dictation;
                                    // one known to be a meeting is skipped, matching what the
                                    // counter above leaves out for hotkey starts.
                                    const std::optional<RecordingOrigin> recording =
                                        RecordingOrigin::from(notification.userInfo);
                                    if (!recording || !recording->meeting)
                                        recordingTranscribed();
                                });
    }
    if (m_whisper) {
        // Each of these changes can set or lift a blocker, so they share one slot that works the
        // state out afresh.
        for (auto changed : {&WhisperManager::isDownloadingChanged, &WhisperManager::downloadProgressChanged,
                             &WhisperManager::errorMessageChanged, &WhisperManager::availableModelsChanged,
                             &WhisperManager::isReadyChanged})
            connect(m_whisper, changed, this, &QuickTestStep::speechStateChanged);
    }
    // The stored flag is a second way to learn of the tap, beside the notification observed in
    // startKeyTest. If both report the same tap, the stage check in onKeyDetected drops the
    // second. Clearing the flag, as startKeyTest does, triggers nothing here.
    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == DefaultsKeys::fnKeySetupComplete.key && m_defaults.get(DefaultsKeys::fnKeySetupComplete) &&
            m_observer != 0)
            onKeyDetected();
        else if (key == DefaultsKeys::fnStandInKey.key)
            refresh();
    });
    // Needed because the stage already starts as waitingForKey: setStage with that same value
    // returns early and would leave the labels empty.
    refresh();
}

// True for whatever the recorder is recording, also when this page did not start it; stopListening
// therefore checks m_startedRecording as well.
bool QuickTestStep::isRecording() const
{
    return m_recorder && m_recorder->isRecording();
}

QuickTestStep::~QuickTestStep()
{
    // A page destroyed while shown has to end its test here, because the base destructor can no
    // longer reach this class's hideEvent. The child widgets still exist at this point, which the
    // refresh() inside relies on.
    stopKeyTest();
}

void QuickTestStep::setStepNumber(int step, int totalSteps)
{
    m_header->setStep(step, totalSteps);
}

// Trimmed, so white space alone counts as no words in the checks that decide whether the test has
// passed.
QString QuickTestStep::phrase() const
{
    return m_phrase->text().trimmed();
}

QString QuickTestStep::keyName() const
{
    return X11KeyAdapter::fnStandInDisplayName(m_defaults.get(DefaultsKeys::fnStandInKey));
}

bool QuickTestStep::speechModelIsPresent() const
{
    if (!m_whisper)
        return true;
    // One available model is enough, whichever it is.
    const QList<WhisperModelInfo> models = m_whisper->availableModels();
    return std::any_of(models.cbegin(), models.cend(),
                       [](const WhisperModelInfo& model) { return model.isAvailable; });
}

// Returns the first obstacle in a fixed order: model, recogniser, then the recogniser's check. It
// uses the stored m_recognizerFound and does not run the finder, so refresh() can call it on every
// animation step.
std::optional<QuickTestStep::Blocker> QuickTestStep::blocker() const
{
    if (!speechModelIsPresent()) {
        // m_whisper is not null here, because speechModelIsPresent() returns true without it. A
        // running download is tested before the error message, so a retry shows as a download even
        // if an old error is still set.
        if (m_whisper->isDownloading())
            return Blocker::modelDownloading;
        return m_whisper->errorMessage().isEmpty() ? Blocker::modelMissing : Blocker::modelFailed;
    }
    if (!m_recognizerFound)
        return Blocker::noRecognizer;
    // A failed check does not block while preloading is under way, as its outcome may still
    // change.
    if (m_whisper && m_whisper->recognizerCheckFailed() && !m_whisper->isPreloading())
        return Blocker::recognizerFailed;
    return std::nullopt;
}

void QuickTestStep::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    startKeyTest();
}

void QuickTestStep::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    stopKeyTest();
}

void QuickTestStep::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The badge is a pixmap painted with palette colours, so it has to be painted again.
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

void QuickTestStep::startKeyTest()
{
    // Makes a repeated show event harmless: a second pass would register the observers twice and
    // lose the first ids.
    if (m_observer != 0)
        return;
    log(QStringLiteral("🔑 STEP 6: View appeared, setting up notification observer"));
    m_recognizerFound = !m_findRecognizer || !m_findRecognizer().isEmpty();
    // Only a tap on this page opens the microphone: one seen earlier in the session (even as part of a
    // shortcut) does not count, and the hotkey manager reports the next one while the flag is false.
    if (m_stage != Stage::ready) {
        // A page left in the middle of a try starts over at the key, while one that has passed
        // keeps its ready stage and its words.
        setStage(Stage::waitingForKey);
        if (m_recorder && m_defaults.get(DefaultsKeys::fnKeySetupComplete)) {
            log(QStringLiteral("🔑 STEP 6: Waiting for a tap on this page"));
            // Done before detection is requested below, so the manager finds the flag false when
            // it starts. Without a recorder the stored value is kept, as the end of this method
            // reads it.
            m_defaults.set(DefaultsKeys::fnKeySetupComplete, false);
        }
    }
    // Runs in a later turn, when the page may already be hidden. Posting then would start
    // detection after stopKeyTest had asked for it to stop.
    m_scheduler.after(0, this, [this] {
        if (m_observer == 0) // gone again before this turn
            return;
        log(QStringLiteral("🔑 STEP 6: Notifying GlobalHotkeyManager to start fn key detection"));
        m_notifications.post(HotkeyNotifications::startFnKeyDetection());
    });
    // Once the key has been seen, a tap does what the listen button does.
    m_tapObserver =
        m_notifications.observe(HotkeyNotifications::fnKeyTestTapped(), this, [this](const Notification&) {
            // The button's visibility doubles as the condition that the key has been seen and a
            // try makes sense. While the page waits for the first tap the button is hidden, and
            // that tap is left to the observer below.
            if (m_listen->isVisible()) {
                log(QStringLiteral("🔑 STEP 6: The key was tapped again"));
                listenPressed();
            }
        });
    m_observer = m_notifications.observe(
        HotkeyNotifications::fnKeySetupComplete(), this, [this](const Notification& notification) {
            log(QStringLiteral("🔑 STEP 6: Received fnKeySetupComplete "
                               "notification: ") +
                notification.name);
            log(QStringLiteral("🔑 STEP 6: Setting fnKeySetupComplete to true"));
            m_defaults.set(DefaultsKeys::fnKeySetupComplete, true);
            onKeyDetected();
        });
    m_scheduler.after(0, this, [this] {
        if (QWidget* top = window()) {
            top->raise();
            top->activateWindow();
        }
        log(QStringLiteral("🔑 ONBOARDING: Activated app for fn key detection"));
    });
    // Without a recorder no tap is awaited, so a flag stored earlier is enough, and onKeyDetected
    // goes straight to ready.
    if (!m_recorder && m_defaults.get(DefaultsKeys::fnKeySetupComplete))
        onKeyDetected();
    refresh();
}

// Undoes startKeyTest. It may run twice, from hideEvent and again from the destructor: the ids are
// reset to 0, so the second run removes and posts nothing.
void QuickTestStep::stopKeyTest()
{
    if (m_tapObserver != 0)
        m_notifications.removeObserver(m_tapObserver);
    m_tapObserver = 0;
    if (m_observer != 0) {
        m_notifications.removeObserver(m_observer);
        // Taps of the key act again, the first one after the guide included.
        m_notifications.post(HotkeyNotifications::stopFnKeyDetection());
    }
    m_observer = 0;
    // m_observer is already 0, so a signal set off by stopping cannot begin a new try:
    // speechStateChanged and the defaults handler both check it.
    stopListening();
    // The target is released if it is still one of this page's fields; a target set by someone
    // else in the meantime is left alone.
    if (m_insertion &&
        (m_insertion->activeTextField == m_phrase || m_insertion->activeTextField == m_earlierWords)) {
        m_insertion->activeTextField = nullptr;
        // Read before the reset below. When this page started a recording during the visit, its
        // last words may still be on their way and need somewhere to go.
        if (m_wordsMayFollow)
            catchTail();
    }
    m_wordsMayFollow = false;
}

void QuickTestStep::catchTail()
{
    QWidget* top = window();
    // The catcher must outlive the page, so it is made a child of the window. If the page is
    // itself the window, there is no such parent.
    if (!m_recorder || !top || top == this)
        return;
    auto* catcher = new QLineEdit(top);
    catcher->setObjectName(QStringLiteral("quickTestTail"));
    catcher->hide();
    m_insertion->activeTextField = catcher;
    log(QStringLiteral("🔑 STEP 6: The test's last words go into a hidden field"));
    // A new dictation has a target of its own.
    connect(m_recorder, &RecordingCoordinator::isRecordingChanged, catcher, [catcher](bool recording) {
        if (recording)
            catcher->deleteLater();
    });
    // Whichever comes first, a new recording or the end of the 60 seconds, disposes of the field;
    // calling deleteLater() twice still deletes it once.
    m_scheduler.after(tailSeconds, catcher, [catcher] { catcher->deleteLater(); });
}

void QuickTestStep::onKeyDetected()
{
    // Lets one report of the tap through. Later reports find another stage and cannot restart a
    // try.
    if (m_stage != Stage::waitingForKey)
        return;
    log(QStringLiteral("🔑 STEP 6: fnKeySetupComplete is now true"));
    // Without a running dictation there is no phrase to wait for.
    if (!phrase().isEmpty() || !m_recorder) {
        // Words can already stand in the field, because phraseEdited leaves the stage alone while
        // the page waits for the key. The tap then completes the test without a new recording.
        setStage(Stage::ready);
        return;
    }
    // Looked up again, since a recogniser may have been installed after the page appeared.
    m_recognizerFound = !m_findRecognizer || !m_findRecognizer().isEmpty();
    if (blocker()) {
        log(QStringLiteral("🔑 STEP 6: Waiting until speech can be transcribed"));
        setStage(Stage::waitingForSpeech);
        return;
    }
    // The stage comes first: startListening returns at once in the waiting stages.
    setStage(Stage::listening);
    startListening();
}

void QuickTestStep::speechStateChanged()
{
    // The person tapped the key on this page: once the model is there, the test goes on by itself.
    if (m_stage == Stage::waitingForSpeech && m_observer != 0 && !blocker()) {
        log(QStringLiteral("🔑 STEP 6: The speech model is ready, listening"));
        setStage(Stage::listening);
        startListening();
        return;
    }
    refresh();
}

void QuickTestStep::startListening()
{
    if (m_stage != Stage::listening && m_stage != Stage::ready)
        return;
    // Taken before startRecording(), whose signal raises m_untranscribed. For example, with one
    // earlier recording still pending, m_earlierTries becomes 1 and the words go to the hidden
    // field; the start makes m_untranscribed 2, and the first finished transcription switches the
    // target to the visible field. A recording already running belongs to this try, so the number
    // is then left as it is.
    if (m_recorder && !m_recorder->isRecording())
        m_earlierTries = m_untranscribed;
    // The dictated words come into this page's field, not into whatever had the focus before; words of an
    // earlier try still on their way go into a hidden one.
    if (m_insertion)
        m_insertion->activeTextField = m_earlierTries > 0 ? m_earlierWords : m_phrase;
    if (QWidget* top = window())
        top->activateWindow();
    m_phrase->setFocus();
    // With a recording already running, just the target and focus are moved. m_startedRecording
    // stays as it was, so the page does not take over someone else's recording.
    if (!m_recorder || m_recorder->isRecording())
        return;
    m_recorder->setRecordingMode(RecordingMode::transcriptionOnly);
    // Both flags are set before the start because the isRecordingChanged handler reads
    // m_startedRecording to count this recording.
    m_startedRecording = true;
    m_wordsMayFollow = true;
    m_recorder->startRecording();
    refresh();
}

void QuickTestStep::tryAgain()
{
    log(QStringLiteral("🔑 STEP 6: Trying the phrase again"));
    // Emptied first, so that the next words are judged by themselves and a tap or blocker does not
    // find the old phrase.
    m_phrase->clear();
    m_recognizerFound = !m_findRecognizer || !m_findRecognizer().isEmpty();
    if (blocker()) {
        // From here speechStateChanged resumes the test once nothing blocks it.
        setStage(Stage::waitingForSpeech);
        return;
    }
    setStage(Stage::listening);
    startListening();
}

void QuickTestStep::listenPressed()
{
    // Checked before the stage, so a press during a recording does not start another, even once
    // the test has passed. stopListening ends the recording if this page started it and otherwise
    // just redraws.
    if (isRecording())
        stopListening();
    else if (m_stage == Stage::ready)
        tryAgain();
    else
        startListening();
}

void QuickTestStep::recordingTranscribed()
{
    // A recording that was never counted, such as one begun before the page was shown, must not
    // push the counter below zero.
    if (m_untranscribed == 0)
        return;
    --m_untranscribed;
    // At 0 the finished recording was the current try's own, so nothing changes. Otherwise the
    // count drops: from 2 it becomes 1 and the page keeps waiting, from 1 it becomes 0 and the
    // target moves on below.
    if (m_earlierTries == 0 || --m_earlierTries > 0)
        return;
    log(QStringLiteral("🔑 STEP 6: The earlier try's words have all come"));
    m_earlierWords->clear();
    // Skipped if the target has changed since, for instance because the page was left.
    if (m_insertion && m_insertion->activeTextField == m_earlierWords)
        m_insertion->activeTextField = m_phrase;
}

void QuickTestStep::stopListening()
{
    // Both conditions matter: a recording started elsewhere goes on, and one that has already
    // ended is not stopped again. m_wordsMayFollow stays set, because the words arrive after the
    // stop.
    if (m_startedRecording && isRecording())
        m_recorder->stopRecording();
    m_startedRecording = false;
    refresh();
}

void QuickTestStep::phraseEdited()
{
    // Empty text comes from clearing the field, words in the ready stage are the rest of the same
    // phrase, and words before the tap do not count. In the two remaining stages the first words
    // pass the test.
    if (phrase().isEmpty() || m_stage == Stage::ready || m_stage == Stage::waitingForKey)
        return;
    log(QStringLiteral("🔑 STEP 6: A phrase was transcribed"));
    // The rest of the phrase still arrives, into this field while the page is shown: stopping transcribes
    // what was said last.
    stopListening();
    setStage(Stage::ready);
}

void QuickTestStep::setStage(Stage stage)
{
    // Keeps the check mark from springing again and stageChanged from being emitted when nothing
    // changed.
    if (m_stage == stage)
        return;
    m_stage = stage;
    if (stage == Stage::ready) {
        // The check mark springs in from a tenth of its size, turning once.
        m_checkScale = 0.1;
        m_checkTurn = 0;
        m_animation->animate(
            0, 0, 1, 0.6, QEasingCurve::OutBack,
            [this](double progress) {
                // Halfway, the scale is 0.55 and the turn 180 degrees. OutBack runs past its end
                // value: a progress of 1.1 gives a scale of 1.09, while the clamp holds the turn
                // at 360.
                m_checkScale = 0.1 + 0.9 * progress;
                m_checkTurn = 360 * std::clamp(progress, 0.0, 1.0);
                // Steps that arrive after the person chose to try again still update the numbers
                // but do not redraw the page.
                if (m_stage == Stage::ready)
                    refresh();
            },
            0.1);
    }
    refresh();
    // Emitted after refresh(), so a listener that reads the widgets finds them in the new stage.
    Q_EMIT stageChanged(stage);
}

// Rebuilds the page's variable parts from the current state and changes no stage, so it can be
// called at any time and repeatedly. Anything that alters the stage, the recording, the blocker,
// the key's name or the palette has to lead here.
void QuickTestStep::refresh()
{
    const QColor blue = Theme::named(Theme::Named::Blue, palette());
    const QColor disc = Theme::withAlpha(blue, 0.1);
    const qreal ratio = devicePixelRatioF();
    // What keeps the test from listening, if anything (modelDownloading stands for nothing in the switches).
    bool isBlocked = false;
    Blocker reason = Blocker::modelDownloading;
    // Without a recorder no dictation will follow, so a missing model or recogniser is not
    // reported.
    if (m_recorder) {
        if (const std::optional<Blocker> found = blocker()) {
            isBlocked = true;
            reason = *found;
        }
    }
    switch (m_stage) {
    case Stage::waitingForKey:
        m_icon->setPixmap(stageBadge(QStringLiteral("keyboard"), blue, 40, ratio, disc));
        m_title->setText(tr("Let's Test Your Setup"));
        m_message->setText(m_recorder
                               ? tr("Press the %1 key once to make sure everything's working").arg(keyName())
                               : tr("Global keys do not work in this session, so the %1 key cannot be "
                                    "tested here. Dictation needs an X11 session.")
                                     .arg(keyName()));
        break;
    case Stage::waitingForSpeech:
        m_icon->setPixmap(stageBadge(QStringLiteral("checkmark.circle.fill"), blue, 40, ratio, disc));
        switch (reason) {
        case Blocker::modelDownloading:
            m_title->setText(tr("Key Works! Waiting for the Speech Model"));
            m_message->setText(tr("Talvo starts listening as soon as the speech model has downloaded. Then "
                                  "say a short phrase; its text appears below."));
            break;
        case Blocker::modelFailed:
            m_title->setText(tr("Key Works! The Speech Model Is Missing"));
            m_message->setText(tr("The speech model could not be downloaded: %1 Select \"Try Again\"; "
                                  "Talvo starts listening once it is there.")
                                   .arg(m_whisper->errorMessage()));
            break;
        case Blocker::modelMissing:
            m_title->setText(tr("Key Works! The Speech Model Is Missing"));
            m_message->setText(tr("Dictation needs the speech model. Select \"Download Model\"; Talvo "
                                  "starts listening once it is there."));
            break;
        case Blocker::noRecognizer:
            m_title->setText(tr("Key Works! No Speech Recognizer"));
            m_message->setText(dictationProblemMessage(DictationProblem::missingRecognizer));
            break;
        case Blocker::recognizerFailed:
            m_title->setText(tr("Key Works! The Speech Recognizer Failed"));
            m_message->setText(dictationProblemMessage(DictationProblem::recognizerCheckFailed));
            break;
        }
        break;
    case Stage::listening:
        m_icon->setPixmap(stageBadge(QStringLiteral("mic.fill"), blue, 40, ratio, disc));
        m_title->setText(tr("Now Say a Few Words"));
        // Three cases: recording now, a try that has brought no words, and no try yet.
        // m_wordsMayFollow keeps the second text in place after stopListening has cleared
        // m_startedRecording.
        m_message->setText(
            isRecording() ? tr("Talvo is listening. Say a short phrase; its text appears below.")
            : m_startedRecording || m_wordsMayFollow
                ? tr("No words have come through yet. Select \"Listen Again\" and say a short phrase, or "
                     "finish with \"Get Started\".")
                : tr("Select \"Listen Again\" and say a short phrase."));
        break;
    case Stage::ready:
        // The symbol's size of 90 nearly fills the disc of 100 once the animation ends; at the
        // starting scale of 0.1 it is 9 units wide.
        m_icon->setPixmap(stageBadge(QStringLiteral("checkmark.circle.fill"),
                                     Theme::named(Theme::Named::Green, palette()), 90, ratio, disc,
                                     m_checkScale, m_checkTurn));
        m_title->setText(tr("Everything's Ready!"));
        // Talvo cannot tell misheard words from the ones meant: the person judges, and may test again.
        m_message->setText(
            m_recorder && !phrase().isEmpty()
                ? tr("Your setup is complete. Not the words you said? Select \"Try Again\" and say them "
                     "once more.")
                : tr("Your setup is complete"));
        break;
    }
    // Placed after the switch because the height depends on the text just set.
    fitWrapped(m_message);
    m_icon->setAccessibleName(m_title->text());
    m_phrase->setVisible(m_stage == Stage::listening || m_stage == Stage::ready);
    // The tap observer reads this visibility, so changing the condition also changes when a tap of
    // the key acts. In the ready stage without a recorder there is nothing to try again.
    m_listen->setVisible(m_stage == Stage::listening || (m_stage == Stage::ready && m_recorder));
    // Tests the recording first and then the stage, the same order as listenPressed, so the label
    // names what a press will do.
    const QString listen = isRecording()             ? tr("Stop Listening")
                           : m_stage == Stage::ready ? tr("Try Again")
                                                     : tr("Listen Again");
    m_listen->setText(listen);
    m_listen->setAccessibleName(listen);

    const bool downloading = m_whisper && m_whisper->isDownloading();
    m_download->setVisible(downloading && m_stage != Stage::ready);
    if (downloading)
        m_download->setText(tr("Downloading the speech model: %1").arg(m_whisper->downloadProgressText()));
    fitWrapped(m_download);
    // isBlocked has to be checked as well, since reason holds a default when nothing blocks. These
    // two are the blockers that downloading a model can lift.
    const bool canDownload = isBlocked && (reason == Blocker::modelFailed || reason == Blocker::modelMissing);
    const QString retry =
        isBlocked && reason == Blocker::modelFailed ? tr("Try Again") : tr("Download Model");
    m_retry->setText(retry);
    m_retry->setAccessibleName(retry);
    m_retry->setVisible(canDownload && m_stage != Stage::ready);

    // The person may always finish; short of a passed test, a line says what is not set up yet.
    const bool done = m_stage == Stage::ready || !m_recorder;
    // The Return handler of the phrase field checks isDefault(), so this also decides from when
    // Return may finish the page.
    m_getStarted->setDefault(done);
    QString note;
    if (!done && !isBlocked) {
        note = tr("You can finish now and try dictation later.");
    } else if (!done) {
        switch (reason) {
        case Blocker::modelDownloading:
            note = tr("You can finish now: dictation works once the speech model has downloaded.");
            break;
        case Blocker::modelFailed:
        case Blocker::modelMissing:
            note = tr("You can finish now: dictation works once the speech model is downloaded, which the "
                      "settings also offer.");
            break;
        case Blocker::noRecognizer:
            note = tr("You can finish now: dictation works once a speech recognizer is installed.");
            break;
        case Blocker::recognizerFailed:
            note = tr("You can finish now: dictation works once the speech recognizer runs.");
            break;
        }
    }
    m_note->setText(note);
    fitWrapped(m_note);
    // The note is empty once the test is done or when there is no recorder, and hiding it then
    // leaves no gap of the fitted height.
    m_note->setVisible(!note.isEmpty());
}
