#include "onboarding/OnboardingView.h"

#include "account/AuthenticationManager.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "dictation/WhisperManager.h"
#include "log/Log.h"
#include "onboarding/AccessibilityStep.h"
#include "onboarding/MicrophoneStep.h"
#include "onboarding/ModelDownloadStep.h"
#include "onboarding/OnboardingFlow.h"
#include "onboarding/OnboardingWidgets.h"
#include "settings/SignInView.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

TALVO_LOGGING_CATEGORY(lcOnboardingView, "OnboardingView")

namespace {

QHash<QString, QString> keyNames()
{
    return {{QStringLiteral("Control_R"), OnboardingView::tr("Right Control")},
            {QStringLiteral("Control_L"), OnboardingView::tr("Left Control")},
            {QStringLiteral("Alt_R"), OnboardingView::tr("Right Alt")},
            {QStringLiteral("Alt_L"), OnboardingView::tr("Left Alt")},
            {QStringLiteral("Super_R"), OnboardingView::tr("Right Super")},
            {QStringLiteral("Super_L"), OnboardingView::tr("Left Super")},
            {QStringLiteral("Shift_R"), OnboardingView::tr("Right Shift")},
            {QStringLiteral("ISO_Level3_Shift"), OnboardingView::tr("AltGr")}};
}

QWidget* scrolled(QWidget* page)
{
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(page);
    scroll->viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    return scroll;
}

} // namespace

OnboardingView::OnboardingView(const OnboardingServices& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_flow(new OnboardingFlow(services.auth, services.defaults, services.scheduler, services.permissions,
                                this))
{
    setObjectName(QStringLiteral("onboardingView"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_column = new QWidget(this);
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(0);
    m_backRow = new QWidget(m_column);
    auto* backRow = new QHBoxLayout(m_backRow);
    backRow->setContentsMargins(0, 8, 0, 8);
    m_back = new QToolButton(m_backRow);
    m_back->setObjectName(QStringLiteral("backButton"));
    m_back->setAccessibleName(tr("Back"));
    m_back->setToolTip(tr("Back"));
    m_back->setAutoRaise(true);
    m_back->setIcon(Icons::symbol(QStringLiteral("chevron.left")));
    m_back->setIconSize(QSize(20, 20));
    connect(m_back, &QToolButton::clicked, m_flow, &OnboardingFlow::goBack);
    backRow->addWidget(m_back);
    backRow->addStretch(1);
    column->addWidget(m_backRow);
    m_strip = new DownloadProgressView(services.whisper, m_column);
    column->addWidget(m_strip);
    m_pageSlot = new QVBoxLayout;
    m_pageSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_pageSlot, 1);
    // Page and pane share the width equally, whatever their contents ask for.
    m_column->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_column, 1);

    auto* pane = new QLabel(tr("Screenshot Placeholder"), this);
    pane->setAlignment(Qt::AlignCenter);
    QPalette gray = pane->palette();
    gray.setColor(QPalette::WindowText, Theme::named(Theme::Named::Gray, gray));
    pane->setPalette(gray);
    m_pane = pane;
    m_pane->setObjectName(QStringLiteral("illustrationPane"));
    m_pane->setAttribute(Qt::WA_StyledBackground);
    m_pane->setStyleSheet(
        QStringLiteral("#illustrationPane { background: %1; }")
            .arg(Theme::withAlpha(Theme::named(Theme::Named::Gray), 0.1).name(QColor::HexArgb)));
    m_pane->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_pane, 1);

    connect(m_flow, &OnboardingFlow::stepChanged, this, &OnboardingView::updateContent);
    connect(m_flow, &OnboardingFlow::alertChanged, this, &OnboardingView::showAlert);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive || !m_appeared)
            return;
        Log::console(lcOnboardingView(),
                     QStringLiteral("🔑 ONBOARDING: Received didBecomeActive notification"));
        m_flow->handleAppDidBecomeActive();
    });
    updateContent();
}

OnboardingView::~OnboardingView() = default;

void OnboardingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_appeared)
        return;
    m_appeared = true;
    m_flow->handleAppear();
    updateContent();
}

void OnboardingView::updateContent()
{
    const bool signedIn = m_flow->isSignedIn();
    const int step = signedIn ? m_flow->shownStep() : 1;
    m_backRow->setVisible(m_flow->showBackButton());
    m_pane->setVisible(m_flow->showsIllustration());
    if (step == m_pageStep)
        return;
    if (m_page) {
        // The page may be the sender of what brought us here: it goes once that is done.
        m_pageSlot->removeWidget(m_page);
        m_page->hide();
        m_page->deleteLater();
    }
    m_pageStep = step;
    m_page = buildPage(step);
    if (m_page) {
        m_pageSlot->addWidget(m_page);
        m_page->show(); // at once, not on the layout's next turn
    }
}

QWidget* OnboardingView::buildPage(int step)
{
    switch (step) {
    case 1:
        return new SignInView(m_services.auth, m_services.opener, this);
    case ModelDownloadStep::step: {
        auto* page = new ModelDownloadStep(m_services.whisper, OnboardingFlow::totalSteps);
        connect(page, &ModelDownloadStep::continueRequested, m_flow, [this] { m_flow->continueFrom(2); });
        return scrolled(page);
    }
    case 3: {
        auto* page = new MicrophoneStep(*m_flow);
        connect(page, &PermissionStep::continueRequested, m_flow, [this] { m_flow->continueFrom(3); });
        return scrolled(page);
    }
    case 4: {
        auto* page = new AccessibilityStep(*m_flow, standInKeyName());
        connect(page, &PermissionStep::continueRequested, m_flow, [this] { m_flow->continueFrom(4); });
        return scrolled(page);
    }
    case 5:
        return scrolled(buildPlaceholderStep(step));
    case 6:
    case 7:
    case 8:
        return buildPlaceholderStep(step);
    default:
        return nullptr;
    }
}

QWidget* OnboardingView::buildPlaceholderStep(int step)
{
    // Stands in for the key set-up, quick test and practice pages until they are part of the guide.
    static const char* const titles[] = {"Configure Your Key", "Let's Test Your Setup", "Push-to-Talk",
                                         "Hands-Free Mode"};
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("step%1").arg(step));
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    layout->addWidget(new StepHeader(step, OnboardingFlow::totalSteps, tr(titles[step - 5]), page));
    const bool last = step == OnboardingFlow::quickTestStep || step == OnboardingFlow::lastStep;
    auto* next = new QPushButton(last ? tr("Get Started") : tr("Continue"), page);
    next->setObjectName(QStringLiteral("continueButton"));
    next->setAccessibleName(next->text());
    next->setDefault(true);
    connect(next, &QPushButton::clicked, m_flow, [this, step] { m_flow->continueFrom(step); });
    layout->addSpacing(20);
    layout->addWidget(next, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

QString OnboardingView::standInKeyName() const
{
    const QString stored = m_services.defaults.get(DefaultsKeys::fnStandInKey);
    const QString name = stored.trimmed().isEmpty() ? QStringLiteral("Control_R") : stored.trimmed();
    return keyNames().value(name, QString(name).replace(QLatin1Char('_'), QLatin1Char(' ')));
}

void OnboardingView::showAlert()
{
    if (!m_flow->showAlert()) {
        if (m_alert)
            m_alert->close();
        return;
    }
    if (m_alert)
        m_alert->deleteLater();
    m_alert =
        new QMessageBox(QMessageBox::Warning, tr("Error"), m_flow->alertMessage(), QMessageBox::Ok, this);
    m_alert->setObjectName(QStringLiteral("onboardingAlert"));
    m_alert->setAccessibleName(tr("Error"));
    m_alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_alert, &QMessageBox::finished, m_flow, &OnboardingFlow::dismissAlert);
    m_alert->open();
}
