#pragma once

#include "workspace/Workspace.h"

// The active window from the window manager (_NET_ACTIVE_WINDOW, else the input focus), its WM_CLASS and
// _NET_WM_PID.
class X11Workspace : public Workspace
{
public:
    std::optional<RunningApplication> frontmostApplication() const override;
    bool sameProgram(quint64 a, quint64 b) const override;
};
