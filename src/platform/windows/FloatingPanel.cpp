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
    followCompositor();
    setFocusPolicy(Qt::NoFocus);
}

void FloatingPanel::followCompositor()
{
    // Translucency decides the window's visual, which is chosen when the window is made: a window made for
    // the other case is made again. Without a compositor a translucent window's clear pixels show black.
    const bool translucent = X11WindowStates::hasCompositor();
    if (testAttribute(Qt::WA_TranslucentBackground) == translucent)
        return;
    if (testAttribute(Qt::WA_WState_Created))
        destroy();
    setAttribute(Qt::WA_TranslucentBackground, translucent);
    if (!translucent)
        setAttribute(Qt::WA_NoSystemBackground, false);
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
        // Whether a compositor runs is asked at each showing: it may have started or stopped since.
        followCompositor();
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
    if (testAttribute(Qt::WA_TranslucentBackground) && X11WindowStates::hasCompositor()) {
        // Blended, the clear parts show what lies below; clicks there must reach it too.
        clearMask();
        if (QWindow* window = windowHandle())
            X11WindowStates::setInputShape(window, region);
        return;
    }
    // Opaque, or with nothing to blend it, the parts not drawn would show as a box: cut them off.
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

void FloatingPanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Hidden mid-drag, the window gets no release any more: the drag ends here, where it stands.
    if (m_dragging) {
        m_dragging = false;
        Q_EMIT dragEnded();
    }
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
