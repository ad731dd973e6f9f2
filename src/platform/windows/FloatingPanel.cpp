#include "windows/FloatingPanel.h"

#include "windows/X11WindowStates.h"

#include <QMouseEvent>
#include <QPainterPath>
#include <QRegion>
#include <QWindow>

FloatingPanel::FloatingPanel(QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    // Chosen before the window exists: it decides the window's visual. Without a compositor a translucent
    // window's clear pixels show black.
    if (X11WindowStates::hasCompositor())
        setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
}

void FloatingPanel::setCornerRadius(qreal radius)
{
    m_cornerRadius = radius;
    updateShape();
}

void FloatingPanel::setShape(const QPainterPath& shape)
{
    m_shape = shape;
    updateShape();
}

void FloatingPanel::present()
{
    if (!isVisible()) {
        // The desktop states go on the window before it is mapped, so the window manager places it on every
        // desktop and above the others from the first frame on.
        winId();
        X11WindowStates::makeFloating(windowHandle());
    }
    updateShape();
    show();
    raise();
}

void FloatingPanel::updateShape()
{
    QPainterPath path = m_shape;
    if (path.isEmpty() && m_cornerRadius > 0)
        path.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    const QRegion region = path.isEmpty() ? QRegion() : QRegion(path.toFillPolygon().toPolygon());
    if (X11WindowStates::hasCompositor()) {
        // Blended, the clear parts show what lies below; clicks there must reach it too.
        clearMask();
        if (QWindow* window = windowHandle())
            X11WindowStates::setInputShape(window, region);
        return;
    }
    // Without a compositor the parts not drawn would show as a box: cut them off.
    if (region.isEmpty())
        clearMask();
    else
        setMask(region);
}

void FloatingPanel::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    Q_EMIT moved();
}

void FloatingPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateShape();
}

void FloatingPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateShape();
}

void FloatingPanel::mousePressEvent(QMouseEvent* event)
{
    if (m_movable && event->button() == Qt::LeftButton) {
        m_dragging = true;
        m_dragOffset = event->globalPosition().toPoint() - pos();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void FloatingPanel::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging) {
        move(event->globalPosition().toPoint() - m_dragOffset);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void FloatingPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_dragging && event->button() == Qt::LeftButton) {
        m_dragging = false;
        event->accept();
        Q_EMIT dragEnded();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}
