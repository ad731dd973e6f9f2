#include "onboarding/PracticeStep.h"

#include "defaults/UserDefaults.h"
#include "onboarding/HandsFreeKeyVisualView.h"
#include "onboarding/KeyVisualView.h"
#include "onboarding/OnboardingWidgets.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The card behind the key: a rounded square with a soft shadow. The illustration is centred on it and may
// reach beyond it (the caption runs below the key), so the card leaves room around itself.
class KeyCard : public QWidget
{
public:
    KeyCard(KeyVisualView* visual, QWidget* parent)
        : QWidget(parent)
    {
        visual->setParent(this);
        // As large as the widest illustration (340): the card's shadow and the hands-free glow just fit.
        setFixedSize(340, 340);
        visual->setGeometry(QRect(QPoint(0, 0), QSize(340, 340)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor primary = Theme::primaryText(palette());
        const QRectF card(QPointF((width() - 320) / 2.0, (height() - 320) / 2.0), QSizeF(320, 320));
        painter.setPen(Qt::NoPen);
        for (int i = 10; i >= 1; --i) {
            painter.setBrush(Theme::withAlpha(primary, 0.1 / 10));
            painter.drawRoundedRect(card.adjusted(-i, -i, i, i), 24 + i, 24 + i);
        }
        painter.setBrush(Theme::isDark(palette()) ? Theme::windowBackground(palette()).lighter(115)
                                                  : Theme::windowBackground(palette()).lighter(102));
        painter.drawRoundedRect(card, 24, 24);
        painter.setBrush(Theme::withAlpha(primary, 0.05));
        painter.drawRoundedRect(card, 24, 24);
    }
};

} // namespace

PracticeStep::PracticeStep(UserDefaults&, Scheduler& scheduler, Mode mode, QWidget* parent)
    : QWidget(parent)
    , m_mode(mode)
{
    setObjectName(mode == Mode::pushToTalk ? QStringLiteral("pushToTalkStep")
                                           : QStringLiteral("handsFreeStep"));
    const bool pushToTalk = mode == Mode::pushToTalk;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 20);
    layout->setSpacing(0);
    m_header =
        new StepHeader(pushToTalk ? 7 : 8, 8, pushToTalk ? tr("Tap to Talk") : tr("Hands-Free Mode"), this);
    // Less room above the header than on the scrolling pages: these pages must fit the smallest window.
    layout->addSpacing(16);
    layout->addWidget(m_header);

    if (pushToTalk)
        m_visual = new KeyVisualView(scheduler);
    else
        m_visual = new HandsFreeKeyVisualView(scheduler);
    layout->addWidget(new KeyCard(m_visual, this), 0, Qt::AlignHCenter);

    m_description = OnboardingText::label(pushToTalk ? tr("Perfect for quick thoughts and messages")
                                                     : tr("Perfect for longer recordings"),
                                          OnboardingText::Style::body, this);
    m_description->setWordWrap(false);
    m_description->setMaximumWidth(QWIDGETSIZE_MAX);
    layout->addSpacing(12);
    layout->addWidget(m_description, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    m_button = new QPushButton(pushToTalk ? tr("Continue") : tr("Get Started"), this);
    m_button->setObjectName(QStringLiteral("continueButton"));
    m_button->setAccessibleName(m_button->text());
    m_button->setDefault(true);
    connect(m_button, &QPushButton::clicked, this, &PracticeStep::continueRequested);
    layout->addWidget(m_button, 0, Qt::AlignHCenter);

    // The keys the card beside the page teaches: dictation starts and stops on Control+Alt, not on the key
    // that plays fn.
    m_visual->setKeyLegend(tr("Control+Alt"));
}

void PracticeStep::setStepNumber(int step, int totalSteps)
{
    m_header->setStep(step, totalSteps);
}
