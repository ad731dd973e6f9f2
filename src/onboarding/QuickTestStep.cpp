#include "onboarding/QuickTestStep.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "input/HotkeyNotifications.h"
#include "input/RecordingCoordinator.h"
#include "input/TextInsertionService.h"
#include "keys/X11KeyAdapter.h"
#include "log/Log.h"
#include "onboarding/StepHeader.h"
#include "onboarding/StepPageLook.h"
#include "scheduler/Scheduler.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
Q_LOGGING_CATEGORY(lcQuickTestStep, "talvo.QuickTestStep")

void log(const QString& line)
{
    Log::console(lcQuickTestStep(), line);
}
} // namespace

QuickTestStep::QuickTestStep(UserDefaults& defaults, NotificationCenter& notifications, Scheduler& scheduler,
                             RecordingCoordinator& recorder, TextInsertionService* insertion, QWidget* parent)
    : QWidget(parent)
    , m_defaults(defaults)
    , m_notifications(notifications)
    , m_scheduler(scheduler)
    , m_recorder(recorder)
    , m_insertion(insertion)
{
    auto* outer = StepPageLook::pageLayout(this);
    m_header = new StepHeader(tr("Quick Test"), 6, 6, this);
    outer->addWidget(m_header);

    auto* content = StepPageLook::contentLayout(outer);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(100, 100);
    content->addWidget(m_icon, 0, Qt::AlignHCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(12);
    m_title = StepPageLook::subtitle(QString(), this);
    texts->addWidget(m_title);
    m_message = StepPageLook::bodyText(QString(), this);
    texts->addWidget(m_message, 0, Qt::AlignHCenter);
    content->addLayout(texts);

    m_phrase = new QLineEdit(this);
    m_phrase->setAccessibleName(tr("Test phrase"));
    m_phrase->setPlaceholderText(tr("Your words appear here"));
    m_phrase->setFixedWidth(400);
    m_phrase->setMinimumHeight(32);
    content->addWidget(m_phrase, 0, Qt::AlignHCenter);
    connect(m_phrase, &QLineEdit::textChanged, this, &QuickTestStep::phraseEdited);

    auto* buttons = StepPageLook::buttonLayout(outer);
    m_listen = new QPushButton(this);
    connect(m_listen, &QPushButton::clicked, this, [this] {
        if (m_recorder.isRecording())
            stopListening();
        else
            startListening();
    });
    buttons->addWidget(m_listen, 0, Qt::AlignHCenter);
    m_getStarted = new QPushButton(tr("Get Started"), this);
    m_getStarted->setAccessibleName(tr("Get Started"));
    m_getStarted->setDefault(true);
    connect(m_getStarted, &QPushButton::clicked, this, &QuickTestStep::continueRequested);
    buttons->addWidget(m_getStarted, 0, Qt::AlignHCenter);

    connect(&m_recorder, &RecordingCoordinator::isRecordingChanged, this, [this] { refresh(); });
    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == DefaultsKeys::fnKeySetupComplete.key && m_defaults.get(DefaultsKeys::fnKeySetupComplete) &&
            m_observer != 0)
            onKeyDetected();
        else if (key == DefaultsKeys::fnStandInKey.key)
            refresh();
    });
    refresh();
}

QuickTestStep::~QuickTestStep()
{
    stopKeyTest();
}

void QuickTestStep::setStepNumber(int step, int totalSteps)
{
    m_header->setStep(step, totalSteps);
}

QString QuickTestStep::phrase() const
{
    return m_phrase->text().trimmed();
}

QString QuickTestStep::keyName() const
{
    return X11KeyAdapter::fnStandInDisplayName(m_defaults.get(DefaultsKeys::fnStandInKey));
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
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

void QuickTestStep::startKeyTest()
{
    if (m_observer != 0)
        return;
    log(QStringLiteral("🔑 STEP 6: View appeared, setting up notification observer"));
    m_scheduler.after(0, this, [this] {
        log(QStringLiteral("🔑 STEP 6: Notifying GlobalHotkeyManager to start fn key detection"));
        m_notifications.post(HotkeyNotifications::startFnKeyDetection());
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
    if (m_defaults.get(DefaultsKeys::fnKeySetupComplete))
        onKeyDetected();
}

void QuickTestStep::stopKeyTest()
{
    if (m_observer != 0)
        m_notifications.removeObserver(m_observer);
    m_observer = 0;
    stopListening();
    if (m_insertion && m_insertion->activeTextField == m_phrase)
        m_insertion->activeTextField = nullptr;
}

void QuickTestStep::onKeyDetected()
{
    if (m_stage != Stage::waitingForKey)
        return;
    log(QStringLiteral("🔑 STEP 6: fnKeySetupComplete is now true"));
    if (!phrase().isEmpty()) {
        setStage(Stage::ready);
        return;
    }
    setStage(Stage::listening);
    startListening();
}

void QuickTestStep::startListening()
{
    if (m_stage != Stage::listening && m_stage != Stage::ready)
        return;
    // The dictated words come into this page's field, not into whatever had the focus before.
    if (m_insertion)
        m_insertion->activeTextField = m_phrase;
    if (QWidget* top = window())
        top->activateWindow();
    m_phrase->setFocus();
    if (m_recorder.isRecording())
        return;
    m_recorder.setRecordingMode(RecordingMode::transcriptionOnly);
    m_startedRecording = true;
    m_recorder.startRecording();
    refresh();
}

void QuickTestStep::stopListening()
{
    if (m_startedRecording && m_recorder.isRecording())
        m_recorder.stopRecording();
    m_startedRecording = false;
    refresh();
}

void QuickTestStep::phraseEdited()
{
    if (phrase().isEmpty() || m_stage != Stage::listening)
        return;
    log(QStringLiteral("🔑 STEP 6: A phrase was transcribed"));
    // The rest of the phrase still arrives: stopping transcribes what was said last.
    stopListening();
    setStage(Stage::ready);
}

void QuickTestStep::setStage(Stage stage)
{
    if (m_stage == stage)
        return;
    m_stage = stage;
    refresh();
    Q_EMIT stageChanged(stage);
}

void QuickTestStep::refresh()
{
    const QString blue = Theme::named(Theme::Named::Blue, palette()).name();
    const QString green = Theme::named(Theme::Named::Green, palette()).name();
    QLabel* badge = nullptr;
    switch (m_stage) {
    case Stage::waitingForKey:
        badge = StepPageLook::iconBadge(QStringLiteral("keyboard"), this, blue, 40);
        m_title->setText(tr("Let's Test Your Setup"));
        m_message->setText(tr("Press the %1 key once to make sure everything's working").arg(keyName()));
        break;
    case Stage::listening:
        badge = StepPageLook::iconBadge(QStringLiteral("mic.fill"), this, blue, 40);
        m_title->setText(tr("Now Say a Few Words"));
        m_message->setText(m_recorder.isRecording()
                               ? tr("Talvo is listening. Say a short phrase; its text appears below.")
                               : tr("Select \"Listen Again\" and say a short phrase."));
        break;
    case Stage::ready:
        badge = StepPageLook::iconBadge(QStringLiteral("checkmark.circle.fill"), this, green, 90);
        m_title->setText(tr("Everything's Ready!"));
        m_message->setText(tr("Your setup is complete"));
        break;
    }
    m_icon->setPixmap(badge->pixmap());
    m_icon->setAccessibleName(m_title->text());
    delete badge;
    m_phrase->setVisible(m_stage != Stage::waitingForKey);
    m_phrase->setReadOnly(m_stage == Stage::waitingForKey);
    m_listen->setVisible(m_stage == Stage::listening);
    const QString listen = m_recorder.isRecording() ? tr("Stop Listening") : tr("Listen Again");
    m_listen->setText(listen);
    m_listen->setAccessibleName(listen);
    m_getStarted->setVisible(m_stage == Stage::ready);
}
