#include "app/wiring/WorkspaceSelectedTextCapture.h"

#include "input/TextSelectionService.h"
#include "workspace/Workspace.h"

FrontmostApplication WorkspaceSelectedTextCapture::frontmostApplication() const
{
    const std::optional<RunningApplication> app = Workspace::shared().frontmostApplication();
    if (!app)
        return {};
    return {app->name(), app->identifier()};
}

void WorkspaceSelectedTextCapture::captureSelectedText(
    QObject* context, std::function<void(const std::optional<QString>&)> done)
{
    TextSelectionService::shared().getSelectedText(context, std::move(done));
}
