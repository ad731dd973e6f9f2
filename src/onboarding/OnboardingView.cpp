#include "onboarding/OnboardingView.h"

#include "account/AuthenticationManager.h"
#include "ui/Fonts.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

OnboardingView::OnboardingView(AuthenticationManager& authManager, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto* title = new QLabel(tr("Welcome to Talvo"), this);
    title->setFont(Fonts::system(20, QFont::DemiBold));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto* text = new QLabel(tr("The first-run guide is not part of this version yet."), this);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    auto* next = new QPushButton(tr("Continue"), this);
    next->setObjectName(QStringLiteral("continueButton"));
    layout->addWidget(next, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    connect(next, &QPushButton::clicked, &authManager, &AuthenticationManager::completeFirstTimeAuthentication);
}
