#pragma once

#include "input/SelectedTextCapture.h"

#include <memory>

class ClipboardTextInsertion;
class KeyInjector;
class TextSelectionService;

// The selection of the active application, read by the selection service, with the application named by
// the window system (looked up at each call). The selection service is made at the first capture, so the
// start of the application does not wait on the accessibility bus that it asks.
class WorkspaceSelectedTextCapture : public SelectedTextCapture
{
public:
    // `keys` sends the copy chord when nothing else gives the selection; the copy takes its turn on the
    // clipboard with the pastes of `pastes`.
    WorkspaceSelectedTextCapture(KeyInjector& keys, ClipboardTextInsertion& pastes);
    ~WorkspaceSelectedTextCapture() override;

    FrontmostApplication frontmostApplication() const override;
    void captureSelectedText(QObject* context,
                             std::function<void(const std::optional<QString>&)> done) override;

private:
    KeyInjector& m_keys;
    ClipboardTextInsertion& m_pastes;
    std::unique_ptr<TextSelectionService> m_selection;
};
