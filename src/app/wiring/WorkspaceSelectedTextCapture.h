#pragma once

#include "input/SelectedTextCapture.h"

// The selection of the active application, read by the selection service, with the application named by
// the window system. Both are looked up at each call, so an installed replacement takes effect at once.
class WorkspaceSelectedTextCapture : public SelectedTextCapture
{
public:
    FrontmostApplication frontmostApplication() const override;
    void captureSelectedText(QObject* context,
                             std::function<void(const std::optional<QString>&)> done) override;
};
