#pragma once

#include "windows/FloatingPanel.h"

class HUDWindowState;

// The recording panel's window: floats above everything, never takes the focus, dragged by its background.
class HUDWindow : public FloatingPanel
{
    Q_OBJECT

public:
    explicit HUDWindow(QWidget* parent = nullptr);

    HUDWindowState* windowState() const { return m_windowState; }

private:
    HUDWindowState* m_windowState;
};
