/*
 * Tells which application is in front and what text is selected there: the workspace answers the
 * first, and a selection service, kept once made, answers the second.
 */
#include "app/wiring/WorkspaceSelectedTextCapture.h"

#include "input/TextSelectionService.h"
#include "workspace/Workspace.h"

WorkspaceSelectedTextCapture::WorkspaceSelectedTextCapture(KeyInjector& keys, ClipboardTextInsertion& pastes)
    : m_keys(keys)
    , m_pastes(pastes)
{}

// Defined here, where TextSelectionService is a complete type, because the unique_ptr member needs
// the full type to delete it.
WorkspaceSelectedTextCapture::~WorkspaceSelectedTextCapture() = default;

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
    if (!m_selection)
        m_selection = std::make_unique<TextSelectionService>(m_keys, &m_pastes);
    m_selection->getSelectedText(context, std::move(done));
}
