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
    // How far the card's shadow reaches past it, inside the widget.
    static constexpr int shadow = 10;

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
        static_assert(340 - 320 == 2 * shadow);
        painter.setPen(Qt::NoPen);
        for (int i = shadow; i >= 1; --i) {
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
    // The header, the key card and the description scroll where the window is too low for them; the button
    // stays below them in sight.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, buttonBelow);
    outer->setSpacing(0);
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, headerAbove, 0, 0);
    layout->setSpacing(0);
    m_header =
        new StepHeader(pushToTalk ? 7 : 8, 8, pushToTalk ? tr("Tap to Talk") : tr("Hands-Free Mode"), body);
    layout->addWidget(m_header);

    if (pushToTalk)
        m_visual = new KeyVisualView(scheduler);
    else
        m_visual = new HandsFreeKeyVisualView(scheduler);
    layout->addSpacing(cardAround - KeyCard::shadow);
    layout->addWidget(new KeyCard(m_visual, body), 0, Qt::AlignHCenter);
    layout->addSpacing(cardAround - KeyCard::shadow);

    m_description = OnboardingText::label(pushToTalk ? tr("Perfect for quick thoughts and messages")
                                                     : tr("Perfect for longer recordings"),
                                          OnboardingText::Style::body, body);
    m_description->setWordWrap(false);
    m_description->setMaximumWidth(QWIDGETSIZE_MAX);
    layout->addSpacing(descriptionAbove);
    layout->addWidget(m_description, 0, Qt::AlignHCenter);
    outer->addWidget(new StepScrollArea(body, this));
    // Where the texts scroll, the button keeps some room from them.
    outer->addSpacing(cardAround);
    outer->addStretch(1);

    m_button = new QPushButton(pushToTalk ? tr("Continue") : tr("Get Started"), this);
    m_button->setObjectName(QStringLiteral("continueButton"));
    m_button->setAccessibleName(m_button->text());
    m_button->setDefault(true);
    connect(m_button, &QPushButton::clicked, this, &PracticeStep::continueRequested);
    outer->addWidget(m_button, 0, Qt::AlignHCenter);

    // The keys the card beside the page teaches: dictation starts and stops on Control+Alt, not on the key
    // that plays fn.
    m_visual->setKeyLegend(tr("Control+Alt"));
}

void PracticeStep::setStepNumber(int step, int totalSteps)
{
    m_header->setStep(step, totalSteps);
}
