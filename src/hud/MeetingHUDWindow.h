#pragma once

#include "windows/FloatingPanel.h"

// The meeting panel's window: floats above everything, never takes the focus, dragged by its background.
class MeetingHUDWindow : public FloatingPanel
{
    Q_OBJECT

public:
    explicit MeetingHUDWindow(QWidget* parent = nullptr)
        : FloatingPanel(parent)
    {
        setWindowTitle(tr("Talvo Meeting Recording"));
        setAccessibleName(tr("Talvo is recording a meeting"));
        setMovableByBackground(true);
    }
};
