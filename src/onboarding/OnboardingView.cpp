/*
 * Builds the guide's window content and swaps its pages whenever OnboardingFlow reports a change.
 * The flow decides what shows; a click goes into it and comes back as stepChanged, which runs
 * updateContent. That compares the step to show with m_pageStep and, when they differ, has
 * buildPage make the new page and tie its continueRequested to continueFrom. Alerts make the same
 * round trip through alertChanged, showAlert and dismissAlert. The flow is started by the first
 * show event, and activations of the application are ignored until then.
 */
#include "onboarding/OnboardingView.h"

#include "account/AuthenticationManager.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "dictation/WhisperManager.h"
#include "input/GlobalHotkeyManager.h"
#include "keys/X11KeyAdapter.h"
#include "log/Log.h"
#include "onboarding/AccessibilityStep.h"
#include "onboarding/KeySetupStep.h"
#include "onboarding/MicrophoneStep.h"
#include "onboarding/ModelDownloadStep.h"
#include "onboarding/OnboardingFlow.h"
#include "onboarding/OnboardingWidgets.h"
#include "onboarding/PracticeStep.h"
#include "onboarding/QuickTestStep.h"
#include "onboarding/StepIllustrationPane.h"
#include "settings/SignInView.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

TALVO_LOGGING_CATEGORY(lcOnboardingView, "OnboardingView")

OnboardingView::OnboardingView(const OnboardingServices& services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_chat{.scheduler = services.scheduler,
             .notifications = services.notifications,
             .defaults = services.defaults}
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
    // The strip hides itself while nothing downloads, so it can stay in the column for good, above
    // whichever page is in the slot.
    column->addWidget(m_strip);
    m_pageSlot = new QVBoxLayout;
    m_pageSlot->setContentsMargins(0, 0, 0, 0);
    // The slot holds one page at a time and, with the only stretch in the column, takes the height
    // that the back row and the strip leave.
    column->addLayout(m_pageSlot, 1);
    // Page and pane share the width equally, whatever their contents ask for.
    m_column->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_column, 1);

    m_pane = new StepIllustrationPane(m_chat, services.defaults, this);
    m_pane->setObjectName(QStringLiteral("illustrationPane"));
    m_pane->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_pane, 1);

    connect(m_flow, &OnboardingFlow::stepChanged, this, &OnboardingView::updateContent);
    connect(m_flow, &OnboardingFlow::alertChanged, this, &OnboardingView::showAlert);
    // A permission page shows its forward button once the check answers; the person's own choice of focus
    // stays.
    connect(
        m_flow, &OnboardingFlow::permissionsChanged, this,
        [this] {
            // Queued, this runs after the slots connected directly to the same signal, so a page
            // that shows its button in one of them has done so by now. focusWidget() can name a
            // hidden widget, hence the visibility test.
            QWidget* focused = focusWidget();
            if (!focused || focused == m_back || !focused->isVisible())
                focusForwardButton();
        },
        Qt::QueuedConnection);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive || !m_appeared)
            return;
        Log::console(lcOnboardingView(),
                     QStringLiteral("🔑 ONBOARDING: Received didBecomeActive notification"));
        m_flow->handleAppDidBecomeActive();
    });
    // m_pageStep starts at -1, which no step equals, so this first call builds a page before the
    // view is ever shown.
    updateContent();
}

// The flow and the widgets are Qt children of this view or of a widget within it, so nothing is
// released by hand.
OnboardingView::~OnboardingView() = default;

// Show events can come again, for example after the window was hidden, but the flow must start
// once. The flag is set before handleAppear, so a show event arriving during that call changes
// nothing. The content is read again afterwards because starting the flow may have moved it.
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
    // Signed out, the page is 1 whatever step is stored: a stored 4 still shows the sign-in page.
    const bool signedIn = m_flow->isSignedIn();
    const int step = signedIn ? m_flow->shownStep() : 1;
    m_backRow->setVisible(m_flow->showBackButton());
    m_pane->setVisible(m_flow->showsIllustration());
    m_pane->setStep(step);
    // The same step keeps its page, along with the focus and whatever has been entered there. The
    // back row and the pane are set above this test, because they may change while the step does
    // not.
    if (step == m_pageStep)
        return;
    if (m_page) {
        // The page may be the sender of what brought us here: it goes once that is done.
        m_pageSlot->removeWidget(m_page);
        // The old page lives until the event loop deletes it; hidden, it is not seen beside its
        // successor meanwhile.
        m_page->hide();
        m_page->deleteLater();
    }
    m_pageStep = step;
    // This also overwrites the pointer to the page that is going, so m_page never refers to a
    // deleted one; a null result leaves the slot empty.
    m_page = buildPage(step);
    if (m_page) {
        m_pageSlot->addWidget(m_page);
        m_page->show(); // at once, not on the layout's next turn
        focusForwardButton();
    }
}

// Most pages are made without a parent and get one when updateContent puts them in the slot. Each
// passes its own step to continueFrom rather than the current one, so a click always counts for
// the page it was made on.
QWidget* OnboardingView::buildPage(int step)
{
    // The steps past the sign-in scroll their texts themselves, keeping their buttons in sight.
    switch (step) {
    case 1:
        return new SignInView(m_services.auth, m_services.opener, this);
    // The label comes from the page's class while continueFrom gets a literal 2, so the two have
    // to stay equal.
    case ModelDownloadStep::step: {
        auto* page = new ModelDownloadStep(m_services.whisper, OnboardingFlow::totalSteps);
        connect(page, &ModelDownloadStep::continueRequested, m_flow, [this] { m_flow->continueFrom(2); });
        return page;
    }
    case 3: {
        auto* page = new MicrophoneStep(*m_flow);
        connect(page, &PermissionStep::continueRequested, m_flow, [this] { m_flow->continueFrom(3); });
        return page;
    }
    case 4: {
        auto* page = new AccessibilityStep(*m_flow, standInKeyName());
        connect(page, &PermissionStep::continueRequested, m_flow, [this] { m_flow->continueFrom(4); });
        return page;
    }
    case 5: {
        auto* page = new KeySetupStep(m_services.defaults);
        page->setStepNumber(step, OnboardingFlow::totalSteps);
        connect(page, &KeySetupStep::continueRequested, m_flow, [this] { m_flow->continueFrom(5); });
        return page;
    }
    case OnboardingFlow::quickTestStep: {
        // Without a working key listener the page cannot see a tap; it says so and lets the person finish.
        GlobalHotkeyManager* hotkeys = m_services.hotkeys;
        // Both tests are needed: there may be no listener at all, or one whose eventTap() is
        // empty.
        RecordingCoordinator* recorder = hotkeys && hotkeys->eventTap() ? &hotkeys->audioManager() : nullptr;
        auto* page =
            new QuickTestStep(m_services.defaults, m_services.notifications, m_services.scheduler, recorder,
                              m_services.insertion, &m_services.whisper, m_services.findRecognizer);
        page->setStepNumber(step, OnboardingFlow::totalSteps);
        connect(page, &QuickTestStep::continueRequested, m_flow,
                [this] { m_flow->continueFrom(OnboardingFlow::quickTestStep); });
        return page;
    }
    case 7:
    case OnboardingFlow::lastStep: {
        auto* page =
            new PracticeStep(m_services.defaults, m_services.scheduler,
                             step == 7 ? PracticeStep::Mode::pushToTalk : PracticeStep::Mode::handsFree);
        // Only a stored step reaches these pages; counting them among six steps would read "7 of 6".
        page->setStepNumber(step, OnboardingFlow::lastStep);
        // One branch serves steps 7 and 8, so the lambda keeps its own copy of the step.
        connect(page, &PracticeStep::continueRequested, m_flow, [this, step] { m_flow->continueFrom(step); });
        return page;
    }
    default:
        return nullptr;
    }
}

void OnboardingView::keyPressEvent(QKeyEvent* event)
{
    // Return presses the focused button, as Space does, on every page: a push button takes Return itself only
    // as its page's default button, and the others pass it on to here.
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the number pad carries KeypadModifier and has to count as plain Return; Ctrl+Return
    // keeps its modifier and is passed on.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    auto* button = qobject_cast<QAbstractButton*>(focusWidget());
    if (returnKey && modifiers == Qt::NoModifier && button && button->isEnabled() && isAncestorOf(button)) {
        // The click follows a moment later, once the button has been seen pressed, not within this
        // call.
        button->animateClick();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The names are tried in order, so a usable continue button wins over a request button on the same
// page. When none is usable the focus stays where it is.
void OnboardingView::focusForwardButton()
{
    if (!m_page)
        return;
    // Return goes on, not back: the page's forward button takes the focus from the back button.
    for (const QString& name : {QStringLiteral("continueButton"), QStringLiteral("requestButton"),
                                QStringLiteral("downloadButton")}) {
        for (QPushButton* button : m_page->findChildren<QPushButton*>(name)) {
            // Visibility is asked relative to the page, because the constructor builds the first
            // page while the view itself is still hidden and isVisible() would be false for every
            // button.
            if (button->isVisibleTo(m_page) && button->isEnabled()) {
                giveKeyboardTo(button);
                return;
            }
        }
    }
}

QString OnboardingView::standInKeyName() const
{
    return X11KeyAdapter::fnStandInDisplayName(m_services.defaults.get(DefaultsKeys::fnStandInKey));
}

// Brings the message box in line with the flow's alert. The box deletes itself on closing and
// m_alert is a QPointer, so a non-null value means a box that still exists.
void OnboardingView::showAlert()
{
    if (!m_flow->showAlert()) {
        if (m_alert)
            m_alert->close();
        return;
    }
    // Deleting a dialog does not emit finished, so removing the old box cannot dismiss the alert
    // that replaces it.
    if (m_alert)
        m_alert->deleteLater();
    m_alert =
        new QMessageBox(QMessageBox::Warning, tr("Error"), m_flow->alertMessage(), QMessageBox::Ok, this);
    m_alert->setObjectName(QStringLiteral("onboardingAlert"));
    m_alert->setAccessibleName(tr("Error"));
    m_alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_alert, &QMessageBox::finished, m_flow, &OnboardingFlow::dismissAlert);
    // open() returns at once, so the flow's signal is not held up by a nested event loop; the
    // answer arrives through finished.
    m_alert->open();
}
