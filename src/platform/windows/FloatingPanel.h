#pragma once

#include <QPoint>
#include <QWidget>

// A frameless window that floats above the windows of other applications on every desktop and never takes
// the keyboard focus: showing it, clicking it or dragging it leaves the focused field of the application the
// user works in untouched. Its background is translucent where a compositing manager blends it; without one
// the window is cut to its rounded shape instead.
class FloatingPanel : public QWidget
{
    Q_OBJECT

public:
    explicit FloatingPanel(QWidget* parent = nullptr);

    // Radius of the rounded shape used to cut the window when nothing blends its corners.
    void setCornerRadius(qreal radius);
    qreal cornerRadius() const { return m_cornerRadius; }

    // Dragging a part of the window that does not handle the mouse itself moves the window.
    void setMovableByBackground(bool movable) { m_movable = movable; }
    bool isMovableByBackground() const { return m_movable; }

    // Brings the panel on screen without activating it or the application.
    void present();

Q_SIGNALS:
    // The window's position changed, by the program or by a drag.
    void moved();

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void updateShape();

    qreal m_cornerRadius = 0;
    bool m_movable = false;
    bool m_dragging = false;
    QPoint m_dragOffset;
};
