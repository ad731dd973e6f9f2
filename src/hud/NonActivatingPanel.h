#pragma once

#include "windows/FloatingPanel.h"

// A floating panel that never takes the keyboard focus, for cards shown beside another panel.
class NonActivatingPanel : public FloatingPanel
{
    Q_OBJECT

public:
    using FloatingPanel::FloatingPanel;
};
