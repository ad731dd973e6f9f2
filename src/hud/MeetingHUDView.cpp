/*
 * Paints the rounded backdrop and the recording dot, and places the animated icon beside the dot.
 * All positions derive from backdropRect, which centres a box around the fixed-size icon slot, so
 * painting, layout and the outline given to the window agree. Hovering the slot changes the target
 * scale in MeetingHUDInteractionState, whose signal starts the scale animation here. Showing and
 * hiding the view switches the icon's animation state on and off.
 */
#include "hud/MeetingHUDView.h"

#include "hud/HUDAnimatedIcon.h"
#include "hud/HUDAnimationState.h"
#include "hud/MeetingHUDInteractionState.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
const QString kSymbol = QStringLiteral("app.badge.checkmark");
constexpr int kHorizontalInset = 4;
constexpr int kVerticalInset = 3;
constexpr int kDotSize = 6;
constexpr int kDotGap = 4;
} // namespace

MeetingHUDView::MeetingHUDView(RecordingStateSource* audioManager,
                               MeetingHUDInteractionState* interactionState, QWidget* parent)
    : QWidget(parent)
    , m_interaction(interactionState)
    , m_animationState(new HUDAnimationState(this))
    , m_icon(new HUDAnimatedIcon(m_animationState, audioManager, kSymbol, kIconSize, this))
    , m_iconSlot(new QWidget(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    // The icon is the only sign that a meeting is being recorded: a screen reader says so in words, and a
    // pointer resting on it is told the same.
    setAccessibleName(tr("Meeting recording"));
    m_iconSlot->setAccessibleName(tr("Recording a meeting"));
    m_iconSlot->setToolTip(tr("Recording a meeting"));
    m_iconSlot->setAccessibleDescription(tr("Talvo is recording this meeting into a meeting note"));
    // The backdrop is measured from this size, so it must be set before the first resize or paint.
    m_iconSlot->setFixedSize(m_icon->sizeHint());
    m_iconSlot->setCursor(Qt::PointingHandCursor);
    m_iconSlot->installEventFilter(this);
    connect(m_interaction, &MeetingHUDInteractionState::currentScaleChanged, this,
            &MeetingHUDView::scaleChanged);
}

QRect MeetingHUDView::backdropRect() const
{
    // The width holds inset, dot, gap, slot and inset. A 20 by 20 slot gives 4 + 6 + 4 + 20 + 4 =
    // 38 by 3 + 20 + 3 = 26.
    const QSize content =
        m_iconSlot->size() + QSize(2 * kHorizontalInset + kDotSize + kDotGap, 2 * kVerticalInset);
    return QRect(QPoint((width() - content.width()) / 2, (height() - content.height()) / 2), content);
}

QColor MeetingHUDView::backdropColor(const QPalette& palette)
{
    return Theme::withAlpha(Theme::isDark(palette) ? Theme::windowBackground(palette) : QColor(Qt::white),
                            0.9);
}

QPainterPath MeetingHUDView::backdropShape() const
{
    QPainterPath shape;
    shape.addRoundedRect(QRectF(backdropRect()), kCornerRadius, kCornerRadius);
    return shape;
}

void MeetingHUDView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(backdropShape(), backdropColor(palette()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::named(Theme::Named::Red, palette()));
    painter.drawEllipse(recordingDotRect());
}

QRect MeetingHUDView::recordingDotRect() const
{
    const QRect backdrop = backdropRect();
    // QRect::center() rounds down for an even height, which the + 1 makes up for. In a 26 px high
    // backdrop at y 0 the centre is 12, so the dot starts at 12 - 3 + 1 = 10 and leaves 10 px
    // above and below.
    return QRect(backdrop.left() + kHorizontalInset, backdrop.center().y() - kDotSize / 2 + 1, kDotSize,
                 kDotSize);
}

void MeetingHUDView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The slot moves first, since the icon is placed around its new geometry. backdropChanged
    // comes last; the controller answers it by reading the outline and setting the window's shape
    // from it.
    m_iconSlot->move(backdropRect().topLeft() +
                     QPoint(kHorizontalInset + kDotSize + kDotGap, kVerticalInset));
    m_icon->placeAround(m_iconSlot->geometry());
    Q_EMIT backdropChanged();
}

void MeetingHUDView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_animationState->setShouldAnimate(true);
}

void MeetingHUDView::hideEvent(QHideEvent* event)
{
    // Animation is switched off before the reset, and showEvent switches it on again, so the icon
    // animates only between show and hide.
    QWidget::hideEvent(event);
    m_animationState->setShouldAnimate(false);
    m_animationState->resetAnimations();
}

void MeetingHUDView::scaleChanged()
{
    const qreal target = m_interaction->currentScale(MeetingHUDInteractionState::InteractionArea::iconArea);
    // Runs from the scale the icon has now, so a pointer that leaves midway, say at 1.06, shrinks
    // it from there without a jump.
    m_scaleAnimation.start(m_icon->scale(), target, MeetingHUDInteractionState::scaleAnimationDuration,
                           TimedAnimation::easeOut(), [this](double v) { m_icon->setScale(v); });
}

bool MeetingHUDView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_iconSlot) {
        using Area = MeetingHUDInteractionState::InteractionArea;
        if (event->type() == QEvent::Enter)
            m_interaction->handleHoverStart(Area::iconArea);
        else if (event->type() == QEvent::Leave)
            m_interaction->handleHoverEnd(Area::iconArea);
    }
    // The filter only observes: enter and leave still go on to the slot through the base class.
    return QWidget::eventFilter(watched, event);
}
