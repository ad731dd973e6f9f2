/*
 * Sets up a rounded floating panel that can hold keyboard focus, and asks for that focus again on
 * each press before telling listeners through a signal.
 */
#include "hud/TextInputHUDWindow.h"

#include "hud/TextInputHUDLayout.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

TextInputHUDWindow::TextInputHUDWindow(QWidget* parent)
    : FloatingPanel(parent)
{
    // Unlike the other panels, this one is typed into.
    setWindowFlag(Qt::WindowDoesNotAcceptFocus, false);
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    setAttribute(Qt::WA_X11DoNotAcceptFocus, false);
    setFocusPolicy(Qt::StrongFocus);
    setCornerRadius(TextInputHUDLayout::cornerRadius);
    setMovableByBackground(true);
    setWindowTitle(tr("Ask Talvo"));
    setAccessibleName(tr("Ask Talvo"));
    resize(int(TextInputHUDLayout::width), int(TextInputHUDLayout::height));
}

void TextInputHUDWindow::takeKeyboard()
{
    raise();
    activateWindow();
    // The native handle does not exist until the window has been created, so an earlier call skips
    // this request.
    if (QWindow* handle = windowHandle())
        handle->requestActivate();
}

void TextInputHUDWindow::mousePressEvent(QMouseEvent* event)
{
    FloatingPanel::mousePressEvent(event);
    takeKeyboard();
    // Emitted after the keyboard request, so a slot that focuses a field runs once activation has
    // been asked for.
    Q_EMIT pressed();
}

void TextInputHUDWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), TextInputHUDLayout::cornerRadius, TextInputHUDLayout::cornerRadius);
    painter.fillPath(shape, QColor(0, 0, 0, int(255 * 0.65)));
}
