/*
 * Paints the card and animates its hover look. Pointer enter and leave both go through setHovered,
 * which aims one animation at 1 or 0; each step stores m_progress and asks for a repaint, and
 * paintEvent blends its colours and outline width from that number. The pressed and focused looks
 * are read from the button's state at paint time.
 */
#include "main_window/HoverCardButton.h"

#include "ui/Theme.h"

#include <QEnterEvent>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace {
constexpr double radius = 8;

// Blends each channel, alpha included, in a straight line: t = 0 gives a, t = 1 gives b, and
// alphas 0.2 and 0.3 give 0.25 at t = 0.5.
QColor mix(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t,
                            a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}
} // namespace

HoverCardButton::HoverCardButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(150);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toDouble();
        update();
    });
}

QSize HoverCardButton::sizeHint() const
{
    return layout() ? layout()->sizeHint() : QSize(200, 64);
}

QSize HoverCardButton::minimumSizeHint() const
{
    return layout() ? layout()->minimumSize() : QSize(100, 48);
}

void HoverCardButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    setHovered(true);
}

void HoverCardButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    setHovered(false);
}

void HoverCardButton::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    m_fade->stop();
    // Starting from the current progress avoids a jump: a pointer that leaves at 0.4 fades from
    // 0.4 to 0.
    m_fade->setStartValue(m_progress);
    m_fade->setEndValue(hovered ? 1.0 : 0.0);
    m_fade->start();
}

void HoverCardButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QColor blue = Theme::named(Theme::Named::Blue, pal);
    const QColor fill =
        mix(Theme::withAlpha(Theme::secondaryText(pal), 0.1), Theme::withAlpha(blue, 0.1), m_progress);
    const QColor outline = mix(Theme::withAlpha(blue, 0.2), Theme::withAlpha(blue, 0.3), m_progress);
    const double width = 1.0 + 0.5 * m_progress;
    // The inset leaves room for the outline, which at its widest (1.5) reaches 0.75 outside the
    // path.
    QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (isDown()) {
        // setSize keeps the top left corner, so the centre is saved and put back to shrink evenly.
        const QPointF centre = area.center();
        area.setSize(area.size() * 0.98);
        area.moveCenter(centre);
    }
    QPainterPath path;
    path.addRoundedRect(area, radius, radius);
    painter.fillPath(path, fill);
    painter.setPen(QPen(outline, width));
    painter.drawPath(path);
    if (hasFocus()) {
        painter.setPen(QPen(Theme::withAlpha(Theme::accent(pal), 0.6), 1, Qt::DashLine));
        painter.drawRoundedRect(area.adjusted(2, 2, -2, -2), radius - 2, radius - 2);
    }
}
