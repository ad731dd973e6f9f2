/*
 * Draws a rotating open arc whose angle is driven by an endlessly looping animation. Each step
 * goes through setRotation, which stores the angle and schedules a repaint, and paintEvent turns
 * the painter by it. Showing the widget starts the animation and hiding it stops it, so a hidden
 * spinner asks for no repaints.
 */
#include "main_window/ModernLoader.h"

#include "ui/Theme.h"

#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

ModernLoader::ModernLoader(QWidget* parent)
    : QWidget(parent)
    , m_spin(new QVariantAnimation(this))
{
    setFixedSize(30, 30);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(1500);
    m_spin->setEasingCurve(QEasingCurve::Linear);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setRotation(v.toReal()); });
}

void ModernLoader::setRotation(qreal degrees)
{
    if (qFuzzyCompare(m_rotation, degrees))
        return;
    m_rotation = degrees;
    update();
}

bool ModernLoader::isSpinning() const
{
    return m_spin->state() == QAbstractAnimation::Running;
}

void ModernLoader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn for a 30-pixel square and scaled to the widget, so a smaller spinner keeps its proportions.
    const qreal side = std::min(width(), height());
    // 3 px at a side of 30, so a 15 px widget gets a 1.5 px line.
    const qreal lineWidth = 3 * side / 30;
    QPen pen(Theme::withAlpha(Theme::primaryText(palette()), 0.8), lineWidth, Qt::SolidLine, Qt::RoundCap,
             Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(m_rotation); // positive is clockwise on screen
    // The pen straddles the path, so the circle is drawn in by half a line width: at side 30 it
    // runs from -13.5 to 13.5 and the stroke ends at the widget's edge.
    const QRectF circle(-side / 2 + lineWidth / 2, -side / 2 + lineWidth / 2, side - lineWidth,
                        side - lineWidth);
    // Qt measures arcs counter-clockwise from three o'clock in 1/16 degrees; draw 0..70 % clockwise.
    painter.drawArc(circle, 0, int(-0.7 * 360 * 16));
}

void ModernLoader::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!isSpinning())
        m_spin->start();
}

void ModernLoader::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_spin->stop();
}
