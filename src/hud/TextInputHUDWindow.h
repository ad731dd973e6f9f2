#pragma once

#include "windows/FloatingPanel.h"

// The text-input panel's window: floats above every application like the other panels, but takes the
// keyboard when shown, since the user types the prompt into it. It never becomes the application's main
// window.
class TextInputHUDWindow : public FloatingPanel
{
    Q_OBJECT

public:
    explicit TextInputHUDWindow(QWidget* parent = nullptr);

    // Asks the window manager to give this window the keyboard.
    void takeKeyboard();

Q_SIGNALS:
    // A press on the panel: the composer's field should get the focus back.
    void pressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
