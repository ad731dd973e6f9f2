#include "onboarding/QuickTestStep.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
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
    QPixmap pixmap(QSize(100, 100) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(QRectF(0, 0, 100, 100));
    painter.translate(50, 50);
    painter.rotate(turn);
    painter.scale(scale, scale);
    painter.translate(-50, -50);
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
    label->setMinimumHeight(label->heightForWidth(width));
}

} // namespace

QuickTestStep::QuickTestStep(UserDefaults& defaults, NotificationCenter& notifications, Scheduler& scheduler,
                             RecordingCoordinator* recorder, TextInsertionService* insertion, QWidget* parent)
    : QWidget(parent)
    , m_defaults(defaults)
    , m_notifications(notifications)
    , m_scheduler(scheduler)
    , m_recorder(recorder)
    , m_insertion(insertion)
    , m_animation(new KeyAnimationTimeline(scheduler, this))
{
    setObjectName(QStringLiteral("quickTestStep"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new PermissionStepLayout(this);
    outer->addWidget(page);
    m_header = new StepHeader(6, 6, tr("Quick Test"), this);
    page->header()->addWidget(m_header);

    auto* content = page->content();
    m_icon = new QLabel(this);
    m_icon->setFixedSize(100, 100);
    content->addWidget(m_icon, 0, Qt::AlignHCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(12);
    m_title = OnboardingText::label(QString(), OnboardingText::Style::subtitle, this);
    texts->addWidget(m_title);
    m_message = OnboardingText::label(QString(), OnboardingText::Style::body, this);
    texts->addWidget(m_message, 0, Qt::AlignHCenter);
    content->addLayout(texts);

    m_phrase = new QLineEdit(this);
    m_phrase->setAccessibleName(tr("Test phrase"));
    m_phrase->setPlaceholderText(tr("Your words appear here"));
    m_phrase->setFixedWidth(400);
    m_phrase->setMinimumHeight(32);
    content->addWidget(m_phrase, 0, Qt::AlignHCenter);
    connect(m_phrase, &QLineEdit::textChanged, this, &QuickTestStep::phraseEdited);

    auto* buttons = page->buttons();
    m_listen = new QPushButton(this);
    m_listen->setObjectName(QStringLiteral("listenButton"));
    connect(m_listen, &QPushButton::clicked, this, [this] {
        if (isRecording())
            stopListening();
        else
            startListening();
    });
    buttons->addWidget(m_listen, 0, Qt::AlignHCenter);
    m_getStarted = new QPushButton(tr("Get Started"), this);
    m_getStarted->setObjectName(QStringLiteral("continueButton"));
    m_getStarted->setAccessibleName(tr("Get Started"));
    m_getStarted->setDefault(true);
    connect(m_getStarted, &QPushButton::clicked, this, &QuickTestStep::continueRequested);
    buttons->addWidget(m_getStarted, 0, Qt::AlignHCenter);

    if (m_recorder)
        connect(m_recorder, &RecordingCoordinator::isRecordingChanged, this, [this] { refresh(); });
    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == DefaultsKeys::fnKeySetupComplete.key && m_defaults.get(DefaultsKeys::fnKeySetupComplete) &&
            m_observer != 0)
            onKeyDetected();
        else if (key == DefaultsKeys::fnStandInKey.key)
            refresh();
    });
    refresh();
}

bool QuickTestStep::isRecording() const
{
    return m_recorder && m_recorder->isRecording();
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
    // Without a running dictation there is no phrase to wait for.
    if (!phrase().isEmpty() || !m_recorder) {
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
    if (!m_recorder || m_recorder->isRecording())
        return;
    m_recorder->setRecordingMode(RecordingMode::transcriptionOnly);
    m_startedRecording = true;
    m_recorder->startRecording();
    refresh();
}

void QuickTestStep::stopListening()
{
    if (m_startedRecording && isRecording())
        m_recorder->stopRecording();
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
    if (stage == Stage::ready) {
        // The check mark springs in from a tenth of its size, turning once.
        m_checkScale = 0.1;
        m_checkTurn = 0;
        m_animation->animate(
            0, 0, 1, 0.6, QEasingCurve::OutBack,
            [this](double progress) {
                m_checkScale = 0.1 + 0.9 * progress;
                m_checkTurn = 360 * std::clamp(progress, 0.0, 1.0);
                if (m_stage == Stage::ready)
                    refresh();
            },
            0.1);
    }
    refresh();
    Q_EMIT stageChanged(stage);
}

void QuickTestStep::refresh()
{
    const QColor blue = Theme::named(Theme::Named::Blue, palette());
    const QColor disc = Theme::withAlpha(blue, 0.1);
    const qreal ratio = devicePixelRatioF();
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
    case Stage::listening:
        m_icon->setPixmap(stageBadge(QStringLiteral("mic.fill"), blue, 40, ratio, disc));
        m_title->setText(tr("Now Say a Few Words"));
        m_message->setText(isRecording()
                               ? tr("Talvo is listening. Say a short phrase; its text appears below.")
                               : tr("Select \"Listen Again\" and say a short phrase."));
        break;
    case Stage::ready:
        m_icon->setPixmap(stageBadge(QStringLiteral("checkmark.circle.fill"),
                                     Theme::named(Theme::Named::Green, palette()), 90, ratio, disc,
                                     m_checkScale, m_checkTurn));
        m_title->setText(tr("Everything's Ready!"));
        m_message->setText(tr("Your setup is complete"));
        break;
    }
    fitWrapped(m_message);
    m_icon->setAccessibleName(m_title->text());
    m_phrase->setVisible(m_stage != Stage::waitingForKey);
    m_listen->setVisible(m_stage == Stage::listening);
    const QString listen = isRecording() ? tr("Stop Listening") : tr("Listen Again");
    m_listen->setText(listen);
    m_listen->setAccessibleName(listen);
    // Without global keys the test cannot run; the person may still finish the guide.
    m_getStarted->setVisible(m_stage == Stage::ready || !m_recorder);
}
