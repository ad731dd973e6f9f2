/*
 * Builds one permission page and switches its button area between two forms: a confirmation with a
 * Continue button, and a request button with advice and a requirement. The constructor creates
 * both forms once; refresh() then only shows, hides and retexts them, from the subclass's answers
 * to isGranted() and problem(). It runs on each permissionsChanged signal from the flow. Clicks
 * are only passed on as signals, so the page itself neither requests a permission nor moves the
 * guide on.
 */
#include "onboarding/PermissionStep.h"

#include "onboarding/OnboardingFlow.h"
#include "onboarding/OnboardingWidgets.h"
#include "ui/Icons.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using OnboardingText::Style;

PermissionStep::PermissionStep(OnboardingFlow& flow, Texts texts, QWidget* parent)
    : QWidget(parent)
    , m_flow(flow)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new PermissionStepLayout(this);
    outer->addWidget(page);

    page->header()->addWidget(new StepHeader(texts.step, OnboardingFlow::totalSteps, texts.title, page));

    auto* icon = new PermissionIcon(texts.symbol, page);
    page->content()->addWidget(icon, 0, Qt::AlignHCenter);
    page->content()->addWidget(OnboardingText::label(texts.subtitle, Style::subtitle, page));
    page->content()->addWidget(OnboardingText::label(texts.explanation, Style::body, page));
    QVBoxLayout* benefits = nullptr;
    QWidget* column = benefitColumn(benefits, page);
    for (const auto& [symbol, text] : texts.benefits)
        benefits->addWidget(new PermissionBenefitRow(symbol, text, column));
    page->content()->addWidget(column, 0, Qt::AlignHCenter);

    m_grantedForm = new QWidget(page);
    auto* granted = new QVBoxLayout(m_grantedForm);
    granted->setContentsMargins(0, 0, 0, 0);
    granted->setSpacing(16);
    granted->addWidget(OnboardingText::confirmation(texts.granted, m_grantedForm));
    auto* next = new QPushButton(tr("Continue"), m_grantedForm);
    next->setObjectName(QStringLiteral("continueButton"));
    next->setAccessibleName(tr("Continue"));
    next->setDefault(true);
    granted->addWidget(next, 0, Qt::AlignHCenter);
    connect(next, &QPushButton::clicked, this, &PermissionStep::continueRequested);
    page->buttons()->addWidget(m_grantedForm);

    m_requestForm = new QWidget(page);
    auto* request = new QVBoxLayout(m_requestForm);
    request->setContentsMargins(0, 0, 0, 0);
    request->setSpacing(16);
    auto* ask = new QPushButton(Icons::symbol(texts.requestSymbol), texts.request, m_requestForm);
    ask->setObjectName(QStringLiteral("requestButton"));
    ask->setAccessibleName(texts.request);
    request->addWidget(ask, 0, Qt::AlignHCenter);
    connect(ask, &QPushButton::clicked, this, &PermissionStep::requestPressed);
    m_problem = OnboardingText::label({}, Style::warning, m_requestForm);
    m_problem->setObjectName(QStringLiteral("problemText"));
    request->addWidget(m_problem);
    request->addWidget(OnboardingText::label(texts.requirement, Style::caption, m_requestForm));
    page->buttons()->addWidget(m_requestForm);

    // The constructor connects refresh() but does not call it: isGranted() and problem() are pure
    // virtual here, and the subclass part does not exist yet. Until a first refresh, neither form
    // is hidden.
    connect(&m_flow, &OnboardingFlow::permissionsChanged, this, &PermissionStep::refresh);
}

bool PermissionStep::showsGrantedForm() const
{
    // Visibility is taken relative to this page, so the answer holds even while the page itself is
    // not on screen.
    return m_grantedForm->isVisibleTo(this);
}

QString PermissionStep::shownProblem() const
{
    return m_problem->isVisibleTo(this) ? m_problem->text() : QString();
}

void PermissionStep::refresh()
{
    const bool granted = isGranted();
    m_grantedForm->setVisible(granted);
    m_requestForm->setVisible(!granted);
    // Once granted, problem() is not asked, and any earlier advice is cleared.
    const QString text = granted ? QString() : problem();
    m_problem->setText(text);
    // Hiding the empty label also removes its row and the 16-pixel gap from the layout.
    m_problem->setVisible(!text.isEmpty());
}
