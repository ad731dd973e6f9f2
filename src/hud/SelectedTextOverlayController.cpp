/*
 * Floats a card with one fixed piece of selected text just above another panel, and fades it in
 * and out. The constructor builds the window, the card inside it and a fade that is a child of the
 * window, so the fade can finish even when the controller is gone. A caller shows the overlay
 * first, which places it, and then attaches it to the panel it should follow. Hiding detaches it,
 * fades it out and takes it off screen. The animating flag stands for a running fade-out only, and
 * it decides who disposes of the window.
 */
#include "hud/SelectedTextOverlayController.h"

#include "hud/NonActivatingPanel.h"
#include "hud/SelectedTextView.h"
#include "log/Log.h"
#include "windows/PanelAttachment.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QScreen>

TALVO_LOGGING_CATEGORY(lcSelectedTextOverlayController, "SelectedTextOverlayController")

namespace {
QString rectText(const QRect& r)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}
} // namespace

// The window is created without a parent, so nothing but this class disposes of it: either the
// destructor or the end of a fade-out.
SelectedTextOverlayController::SelectedTextOverlayController(const QString& selectedText, QObject* parent)
    : QObject(parent)
    , m_selectedText(selectedText)
    , m_window(new NonActivatingPanel)
    , m_fade(new TimedAnimation(m_window))
{
    // The text itself is written only with verbose logging; its length is harmless.
    Log::console(lcSelectedTextOverlayController(),
                 QStringLiteral("🔍 SelectedTextOverlayController: Creating window for %1 characters of text")
                     .arg(selectedText.size()));
    Log::userContent(lcSelectedTextOverlayController(),
                     QStringLiteral("🔍 SelectedTextOverlayController: Creating window with text: ") +
                         selectedText.left(20) + QStringLiteral("..."));
    m_window->setWindowTitle(tr("Selected Text"));
    m_window->setCornerRadius(SelectedTextView::kCornerRadius);
    m_view = new SelectedTextView(selectedText, m_window);
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_window->setGeometry(0, 0, overlayWidth, overlayHeight);
}

// An owner may call hide() and drop the controller at once. The fade then runs on inside the
// window, and its end callback finds the controller gone and deletes the window.
SelectedTextOverlayController::~SelectedTextOverlayController()
{
    detachFromHUDWindow();
    if (m_window && m_isAnimating) {
        // A running fade-out finishes on its own and then disposes of the window.
        return;
    }
    delete m_window;
}

// Only the panel's top left corner counts. A panel at y 700 gives 700 - 10 - 180 = 510, so the
// card ends at 690 and leaves a gap of 10 px.
QRect SelectedTextOverlayController::frameAbove(const QRect& panelFrame)
{
    return {panelFrame.x(), panelFrame.y() - overlayTopSpacing - overlayHeight, overlayWidth, overlayHeight};
}

void SelectedTextOverlayController::show(const QRect& panelFrame)
{
    if (!m_window) {
        Log::console(lcSelectedTextOverlayController(),
                     QStringLiteral("❌ SelectedTextOverlayController: No window to show"));
        return;
    }
    const QScreen* main = QGuiApplication::primaryScreen();
    Log::console(lcSelectedTextOverlayController(),
                 QStringLiteral("🔍 SelectedTextOverlayController: Screen frame: ") +
                     rectText(main ? main->availableGeometry() : QRect()));
    // Not kept on the screen: the overlay lines up with the panel even where that cuts it off.
    const QRect frame = frameAbove(panelFrame);
    Log::console(lcSelectedTextOverlayController(),
                 QStringLiteral("🔍 SelectedTextOverlayController: Setting window frame to: ") +
                     rectText(frame));
    m_window->setGeometry(frame);

    // Showing again while a fade-out runs keeps the overlay on screen.
    m_fade->stop();
    m_isAnimating = false;

    // Made transparent before it is presented, so it does not flash at full opacity ahead of the
    // fade.
    m_window->setWindowOpacity(0.0);
    m_window->present();
    // A first show finds no panel here, and the caller attaches afterwards. A show after hide()
    // attaches again to the panel remembered from before.
    if (m_hudWindow && !PanelAttachment::isAttached(m_hudWindow, m_window))
        attachToHUDWindow(m_hudWindow);

    QPointer<NonActivatingPanel> window = m_window;
    m_fade->start(
        0.0, 1.0, kFadeInSeconds, TimedAnimation::easeInOut(),
        [window](double v) {
            if (window)
                window->setWindowOpacity(v);
        },
        [window] {
            Log::console(lcSelectedTextOverlayController(),
                         QStringLiteral("🔍 SelectedTextOverlayController: Animation completed, alpha now: ") +
                             QString::number(window ? window->windowOpacity() : 0.0));
        });
}

void SelectedTextOverlayController::attachToHUDWindow(QWidget* window)
{
    if (!m_window || !window)
        return;
    m_hudWindow = window;
    PanelAttachment::attach(window, m_window);
    Log::console(lcSelectedTextOverlayController(),
                 QStringLiteral("🔍 SelectedTextOverlayController: Attached to HUD window as child"));
}

// The panel stays remembered in m_hudWindow, which is what lets show() attach to it again.
void SelectedTextOverlayController::detachFromHUDWindow()
{
    if (!m_window || !m_hudWindow)
        return;
    PanelAttachment::detach(m_hudWindow, m_window);
    Log::console(lcSelectedTextOverlayController(),
                 QStringLiteral("🔍 SelectedTextOverlayController: Detached from HUD window"));
}

void SelectedTextOverlayController::hide()
{
    if (!m_window || m_isAnimating) {
        Log::console(
            lcSelectedTextOverlayController(),
            QStringLiteral("❌ SelectedTextOverlayController: No window to hide or already animating"));
        return;
    }
    m_isAnimating = true;
    Log::console(lcSelectedTextOverlayController(),
                 QStringLiteral("🔍 SelectedTextOverlayController: Hiding window with animation"));
    detachFromHUDWindow();
    QPointer<NonActivatingPanel> window = m_window;
    QPointer<SelectedTextOverlayController> self(this);
    // Starts from the present opacity, so an overlay hidden at 0.4 during its fade-in goes down
    // from 0.4 without a jump.
    m_fade->start(
        window->windowOpacity(), 0.0, kFadeOutSeconds, TimedAnimation::easeInOut(),
        [window](double v) {
            if (window)
                window->setWindowOpacity(v);
        },
        [window, self] {
            if (window)
                window->hide();
            if (self)
                self->m_isAnimating = false;
            else if (window)
                window->deleteLater();
            Log::console(lcSelectedTextOverlayController(),
                         QStringLiteral("🔍 SelectedTextOverlayController: Window hidden"));
        });
}

NonActivatingPanel* SelectedTextOverlayController::window() const
{
    return m_window;
}
