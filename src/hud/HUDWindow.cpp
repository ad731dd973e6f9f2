/*
 * Sets up the recording panel's window; the HUDWindowState created last gives it its saved or
 * default frame.
 */
#include "hud/HUDWindow.h"

#include "hud/HUDLayout.h"
#include "hud/HUDWindowState.h"

HUDWindow::HUDWindow(QWidget* parent)
    : FloatingPanel(parent)
{
    setWindowTitle(tr("Talvo Recording"));
    resize(int(HUDLayout::width), int(HUDLayout::height));
    setCornerRadius(HUDLayout::cornerRadius);
    setMovableByBackground(true);
    m_windowState = new HUDWindowState(this);
}
