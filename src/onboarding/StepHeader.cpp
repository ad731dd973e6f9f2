/*
 * Stacks two centred labels, a step counter above a word-wrapped title, with the counter in the
 * theme's secondary colour. The constructor and later callers share setStep() for the counter's
 * wording, and a palette change runs applyColours() again.
 */
#include "onboarding/StepHeader.h"

#include "ui/Fonts.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

StepHeader::StepHeader(const QString& title, int step, int totalSteps, QWidget* parent)
    : QWidget(parent)
    , m_step(new QLabel(this))
    , m_title(new QLabel(title, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 40, 0, 0);
    layout->setSpacing(8);
    QFont small = Fonts::system(12);
    // The pixel size replaces the point size the font was made with, so the counter is set at 15
    // px.
    small.setPixelSize(15);
    m_step->setFont(small);
    m_step->setAlignment(Qt::AlignHCenter);
    QFont large = Fonts::system(12, QFont::Bold);
    large.setPixelSize(40);
    m_title->setFont(large);
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setWordWrap(true);
    m_title->setContentsMargins(0, 0, 0, 4);
    m_title->setAccessibleName(title);
    layout->addWidget(m_step);
    layout->addWidget(m_title);
    setStep(step, totalSteps);
    applyColours();
}

void StepHeader::setStep(int step, int totalSteps)
{
    m_step->setText(tr("Step %1 of %2").arg(step).arg(totalSteps));
}

void StepHeader::setTitle(const QString& title)
{
    m_title->setText(title);
    // The accessible name is set apart from the text, so both must change together.
    m_title->setAccessibleName(title);
}

QString StepHeader::stepText() const
{
    return m_step->text();
}

QString StepHeader::title() const
{
    return m_title->text();
}

void StepHeader::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

void StepHeader::applyColours()
{
    QPalette step = m_step->palette();
    // Derived from the header's own palette, because the label's WindowText was already overridden
    // by the previous call.
    step.setColor(QPalette::WindowText, Theme::secondaryText(palette()));
    m_step->setPalette(step);
}
