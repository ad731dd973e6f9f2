#pragma once

#include <QPainterPath>
#include <QPoint>
#include <QWidget>

// A frameless window that floats above the windows of other applications on every desktop and never takes
// the keyboard focus: showing it, clicking it or dragging it leaves the focused field of the application the
// user works in untouched. The window takes the shape of what it draws (its rounded rectangle, or a shape of
// its own): without a compositing manager it is cut to that shape and drawn opaque, since nothing would blend
// a translucent window with what lies below; with one it is translucent, and the pointer passes through
// everywhere outside the shape. Which of the two is decided again each time the panel is shown, so a panel
// follows a compositor that starts or stops while the program runs.
class FloatingPanel : public QWidget
{
    Q_OBJECT

public:
    explicit FloatingPanel(QWidget* parent = nullptr);

    // Radius of the rounded shape used to cut the window when nothing blends its corners.
    void setCornerRadius(qreal radius);
    qreal cornerRadius() const { return m_cornerRadius; }
    // What the window draws, in its own coordinates, in place of its rounded rectangle; an empty path returns
    // to the rounded rectangle.
    void setShape(const QPainterPath& shape);

    // Dragging a part of the window that does not handle the mouse itself moves the window.
    void setMovableByBackground(bool movable) { m_movable = movable; }
    bool isMovableByBackground() const { return m_movable; }
    // A drag by the background is under way: the window moves with every step of the pointer.
    bool isDragging() const { return m_dragging; }

    // Brings the panel on screen without activating it or the application.
    void present();

Q_SIGNALS:
    // The window's position changed, by the program or by a drag.
    void moved();
    // The pointer let go of the window after dragging it.
    void dragEnded();

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void followCompositor();
    void updateShape();

    qreal m_cornerRadius = 0;
    QPainterPath m_shape;
    bool m_movable = false;
    bool m_dragging = false;
    QPoint m_dragOffset;
};
