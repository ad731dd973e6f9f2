#include "onboarding/KeySetupStep.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "keys/X11KeyAdapter.h"
#include "log/Log.h"
#include "onboarding/OnboardingWidgets.h"
#include "ui/Icons.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <X11/keysym.h>

namespace {

Q_LOGGING_CATEGORY(lcKeySetupStep, "talvo.KeySetupStep")

// Keys that other shortcuts or plain typing need: playing fn would take them away.
bool isReservedKey(quint32 keysym)
{
    switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R:
    case XK_Control_L:
    case XK_Alt_L:
    case XK_Return:
    case XK_KP_Enter:
    case XK_Tab:
    case XK_ISO_Left_Tab:
    case XK_BackSpace:
    case XK_Delete:
    // Each tap would also switch the lock, or open the desktop's launcher.
    case XK_Caps_Lock:
    case XK_Num_Lock:
    case XK_Scroll_Lock:
    case XK_Shift_Lock:
    case XK_Super_L:
        return true;
    default:
        return false;
    }
}

// A wrapping label placed by alignment shrinks to its one-line hint and clips its other lines; at a fixed
// measure it would be wider than a narrow window. Between two stretches it takes the column's width up to
// its measure, stays centred, and gets the height its text needs at the width it has.
QWidget* centredMeasure(QWidget* content, QWidget* parent, int measure = 400)
{
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(0);
    content->setParent(holder);
    content->setMaximumWidth(measure);
    row->addWidget(content, 1);
    row->addStretch(0);
    return holder;
}

} // namespace

KeySetupStep::KeySetupStep(UserDefaults& defaults, QWidget* parent)
    : QWidget(parent)
    , m_defaults(defaults)
{
    setObjectName(QStringLiteral("keySetupStep"));
    setFocusPolicy(Qt::StrongFocus);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new PermissionStepLayout(this);
    outer->addWidget(page);

    m_headerLayout = page->header();
    auto* content = page->content();
    content->addWidget(new PermissionIcon(QStringLiteral("keyboard.fill"), this), 0, Qt::AlignHCenter);
    m_subtitle = OnboardingText::label(QString(), OnboardingText::Style::subtitle, this);
    content->addWidget(m_subtitle);
    m_body = OnboardingText::label(QString(), OnboardingText::Style::body, this);
    content->addWidget(centredMeasure(m_body, this));
    m_benefits = benefitColumn(m_rowLayout, this);
    content->addWidget(centredMeasure(m_benefits, this));

    auto* buttons = page->buttons();
    m_choose = new QPushButton(Icons::symbol(QStringLiteral("keyboard")), QString(), this);
    m_choose->setObjectName(QStringLiteral("chooseKeyButton"));
    connect(m_choose, &QPushButton::clicked, this, [this] {
        if (m_choosing)
            cancelChoosing();
        else
            chooseAnotherKey();
    });
    buttons->addWidget(m_choose, 0, Qt::AlignHCenter);
    m_problem = OnboardingText::label(QString(), OnboardingText::Style::warning, this);
    m_problem->hide();
    m_problemRow = centredMeasure(m_problem, this);
    m_problemRow->hide();
    buttons->addWidget(m_problemRow);
    m_confirm = new QPushButton(this);
    m_confirm->setObjectName(QStringLiteral("continueButton"));
    m_confirm->setLayoutDirection(Qt::RightToLeft); // the chevron after the words
    m_confirm->setIcon(Icons::symbol(QStringLiteral("chevron.right")));
    m_confirm->setDefault(true);
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        cancelChoosing();
        Q_EMIT continueRequested();
    });
    buttons->addWidget(m_confirm, 0, Qt::AlignHCenter);
    m_caption = OnboardingText::label(QString(), OnboardingText::Style::caption, this);
    m_caption->setObjectName(QStringLiteral("keyUseCaption"));
    buttons->addWidget(centredMeasure(m_caption, this));

    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == DefaultsKeys::fnStandInKey.key)
            refreshTexts();
    });
    refreshTexts();
}

KeySetupStep::~KeySetupStep()
{
    if (m_choosing)
        releaseKeyboard();
}

void KeySetupStep::setStepNumber(int step, int totalSteps)
{
    m_step = step;
    m_totalSteps = totalSteps;
    m_header->setStep(step, totalSteps);
}

QString KeySetupStep::keyName() const
{
    return X11KeyAdapter::fnStandInDisplayName(m_defaults.get(DefaultsKeys::fnStandInKey));
}

QString KeySetupStep::problem() const
{
    return m_problem->isVisible() ? m_problem->text() : QString();
}

QString KeySetupStep::keyUseText() const
{
    return m_caption->text();
}

void KeySetupStep::chooseAnotherKey()
{
    m_choosing = true;
    m_problem->hide();
    m_problemRow->hide();
    // Every key comes here while choosing, even one a focused button would take (Space, Return).
    setFocus();
    grabKeyboard();
    refreshTexts();
}

void KeySetupStep::cancelChoosing()
{
    if (!m_choosing)
        return;
    m_choosing = false;
    releaseKeyboard();
    refreshTexts();
}

void KeySetupStep::keyPressEvent(QKeyEvent* event)
{
    if (!m_choosing) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    if (event->isAutoRepeat())
        return;
    if (event->key() == Qt::Key_Escape) {
        cancelChoosing();
        return;
    }
    takeKey(*event);
}

void KeySetupStep::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    cancelChoosing();
}

void KeySetupStep::takeKey(const QKeyEvent& event)
{
    const quint32 keysym = event.nativeVirtualKey();
    const QString name = X11KeyAdapter::nameForKeysym(keysym);
    const QString typed = event.text();
    const bool typesText = !typed.isEmpty() && typed.at(0).isPrint();
    QString refusal;
    if (name.isEmpty() || X11KeyAdapter::keysymForName(name) == 0)
        refusal = tr("This key cannot be used. Choose a key such as Right Control, Right Alt, Menu or F13.");
    else if (typesText)
        refusal = tr("%1 types text. Choose a key such as Right Control, Right Alt, Menu or F13.")
                      .arg(X11KeyAdapter::displayName(name));
    else if (isReservedKey(keysym))
        refusal = tr("%1 is needed for typing and other shortcuts. Choose another key.")
                      .arg(X11KeyAdapter::displayName(name));
    if (!refusal.isEmpty()) {
        m_problem->setText(refusal);
        m_problem->show();
        m_problemRow->show();
        return;
    }
    m_problem->hide();
    m_problemRow->hide();
    m_choosing = false;
    releaseKeyboard();
    Log::console(lcKeySetupStep(), QStringLiteral("🔑 ONBOARDING: The fn key is now played by ") + name);
    m_defaults.set(DefaultsKeys::fnStandInKey, name);
    // The quick test checks the key that plays fn now, not the one before.
    m_defaults.set(DefaultsKeys::fnKeySetupComplete, false);
    refreshTexts();
    Q_EMIT keyChosen(name);
}

void KeySetupStep::refreshTexts()
{
    const QString key = keyName();
    if (key != m_shownKey || !m_header) {
        m_shownKey = key;
        rebuildHeaderAndRows();
    }
    m_subtitle->setText(tr("Set Up Your %1 Key").arg(key));
    // What the key does in Talvo: it plays fn for the Ask Talvo panel; dictation has keys of its own.
    m_caption->setText(
        tr("A tap of %1 opens Ask Talvo from any app. Control+Alt starts and stops dictation.").arg(key));
    m_body->setText(
        tr("Your desktop does not pass the fn key to applications, so Talvo uses %1 in its place. "
           "Keep it, or choose a key you don't use for anything else.")
            .arg(key));
    m_choose->setText(m_choosing ? tr("Tap a key now (Esc to cancel)") : tr("Choose Another Key"));
    m_choose->setAccessibleName(m_choose->text());
    const QString confirm = tr("I've Configured the %1 Key").arg(key);
    m_confirm->setText(confirm);
    m_confirm->setAccessibleName(confirm);
}

void KeySetupStep::rebuildHeaderAndRows()
{
    // The header and the rows carry the key's name in texts fixed at construction: build them anew.
    delete m_header;
    m_header = new StepHeader(m_step, m_totalSteps, tr("Configure %1 Key").arg(m_shownKey), this);
    m_headerLayout->addWidget(m_header);
    m_header->show();
    qDeleteAll(m_rows);
    m_rows.clear();
    const QList<QPair<QString, QString>> rows = {
        {QStringLiteral("1.circle.fill"), tr("Keep %1, or select 'Choose Another Key'").arg(m_shownKey)},
        {QStringLiteral("2.circle.fill"), tr("Tap the key you want to use as fn")},
        {QStringLiteral("3.circle.fill"), tr("Confirm with the button below")},
    };
    for (const auto& [icon, text] : rows) {
        auto* row = new PermissionBenefitRow(icon, text, m_rowLayout->parentWidget());
        m_rowLayout->addWidget(row);
        row->show();
        m_rows.append(row);
    }
    // The rows are packed to the left of a centred column as wide as the widest of them, so their symbols
    // line up; in a narrow window the column narrows and the rows wrap.
    int widest = 0;
    for (const QWidget* row : std::as_const(m_rows))
        widest = std::max(widest, static_cast<const PermissionBenefitRow*>(row)->oneLineWidth());
    m_benefits->setMaximumWidth(widest);
}
