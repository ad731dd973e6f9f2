/*
 * Owns the panel window for one appearance: it builds the card inside it, places it, fits its
 * height and stores the frame the user chose. The constructor prepares a fully transparent window,
 * showAnimated places and reveals it, and close destroys it. Moves come back through
 * windowDidMove, which clamps the frame and saves it once no drag is running. Window and view are
 * held in guarded pointers that turn null on deletion, so methods called after close return early.
 */
#include "hud/HUDMainController.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "hud/HUDMainView.h"
#include "hud/HUDWindow.h"
#include "hud/HUDWindowState.h"
#include "log/Log.h"

#include <QBoxLayout>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

TALVO_LOGGING_CATEGORY(lcHUDMainController, "HUDMainController")

HUDMainController::HUDMainController(RecordingStateSource* audioManager, SignInStateSource* authManager,
                                     ProblemStateSource* problem, QObject* parent)
    : QObject(parent)
    , m_window(new HUDWindow)
{
    m_view = new HUDMainView(audioManager, authManager, problem, m_window);
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The card fits itself into the panel's frame; its content never grows the window.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(m_view);

    m_window->setWindowOpacity(0.0);
    // Without a usable stored frame the panel starts at the top right. On a 1920 pixel wide screen
    // at the origin, x is 1920 - 340 - 33 = 1547 and y is 50.
    if (const std::optional<QRect> stored = loadWindowFrame()) {
        m_window->setGeometry(*stored);
    } else if (QScreen* main = QGuiApplication::primaryScreen()) {
        const QRect s = main->geometry();
        m_window->setGeometry(s.x() + s.width() - notificationWidth - notificationPadding,
                              s.y() + notificationTopSpacing, notificationWidth, notificationHeight);
    }
    // Connected after the first placement, so windowDidMove cannot run while the constructor sets
    // the geometry.
    connect(m_window, &HUDWindow::moved, this, &HUDMainController::windowDidMove);
    // The end of a drag needs its own call: moves during the drag are clamped but not saved.
    connect(m_window, &HUDWindow::dragEnded, this, &HUDMainController::windowDidMove);
    connect(m_view, &HUDMainView::neededHeightChanged, this, &HUDMainController::fitHeight);
}

HUDMainController::~HUDMainController()
{
    // After an explicit close the pointer is null and there is nothing left to tear down.
    if (m_window)
        close();
    Log::console(lcHUDMainController(), QStringLiteral("HUDMainController: deinitialized"));
}

void HUDMainController::showAnimated()
{
    Log::console(lcHUDMainController(), QStringLiteral("HUDMainController: showAnimated called"));
    if (!m_window)
        return;
    if (QScreen* target = screenForPointer(QCursor::pos())) {
        const QRect s = target->geometry();
        // The stored place is used only when its centre lies on the pointer's screen; otherwise
        // the panel opens at the bottom centre of that screen.
        const std::optional<QRect> stored = loadWindowFrame();
        if (stored && s.contains(stored->center()))
            setFrame(*stored);
        else
            setFrame(bottomCentre(s));
    }
    // The frame set above has a stored or default height, which may not suit the face shown now.
    fitHeight();
    // The panel appears at once; there is no fade.
    m_window->setWindowOpacity(1.0);
    m_window->present();
}

void HUDMainController::fitHeight()
{
    if (!m_window || !m_view)
        return;
    // neededHeight returns 0 for faces without a demand of their own, so those get
    // notificationHeight.
    const int wanted = std::max(notificationHeight, m_view->neededHeight(m_window->width()));
    // Setting the top of a QRect leaves its bottom edge in place. A frame at y 862 with height 68
    // that needs 100 gets its top at 862 + 68 - 100 = 830.
    QRect frame = m_window->geometry();
    if (frame.height() == wanted)
        return;
    // It grows upwards: the bottom edge, near which the panel sits, stays where it is.
    frame.setTop(frame.top() + frame.height() - wanted);
    // Growing upwards can push the top off the screen; the clamp moves the panel back down.
    if (QScreen* screen = HUDWindowState::screenOf(m_window))
        frame = clampedOnMove(frame, screen->geometry());
    m_window->setGeometry(frame);
}

void HUDMainController::close()
{
    Log::console(lcHUDMainController(), QStringLiteral("HUDMainController: close called"));
    if (!m_window)
        return;
    // Cut the connections first, so that hiding and deleting cannot call back into windowDidMove
    // or fitHeight.
    disconnect(m_window, nullptr, this, nullptr);
    // The view is a child of the window. Deleting it first also removes it from the window's
    // layout and clears m_view.
    delete m_view;
    m_window->hide();
    delete m_window;
    Log::console(lcHUDMainController(), QStringLiteral("HUDMainController: window closed"));
}

QScreen* HUDMainController::screenForPointer(const QPoint& pointer)
{
    // The first screen that holds the pointer; in a gap of an uneven layout (or with screens of different
    // scale factors, whose logical frames need not touch) the one nearest to it.
    QScreen* nearest = nullptr;
    qint64 nearestDistance = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect s = screen->geometry();
        // Zero while the pointer is between the left and right edges, else the gap to the nearer
        // one. With right() at 1919 and the pointer at 2000 it is 81.
        const qint64 dx =
            std::max({qint64(s.left()) - pointer.x(), qint64(0), qint64(pointer.x()) - s.right()});
        const qint64 dy =
            std::max({qint64(s.top()) - pointer.y(), qint64(0), qint64(pointer.y()) - s.bottom()});
        // The squared distance is enough for comparing, and 64 bits keep the squares from
        // overflowing an int.
        const qint64 distance = dx * dx + dy * dy;
        // The strict comparison lets the earlier screen win a tie.
        if (!nearest || distance < nearestDistance) {
            nearest = screen;
            nearestDistance = distance;
        }
        if (distance == 0)
            break;
    }
    if (nearest && nearestDistance > 0)
        Log::console(lcHUDMainController(),
                     QStringLiteral("HUDMainController: the pointer is on no screen; using the nearest one"));
    return nearest;
}

QRect HUDMainController::bottomCentre(const QRect& s)
{
    // On a 1920 x 1080 screen at the origin this gives x = 960 - 170 = 790 and y = 1080 - 150 - 68
    // = 862.
    return {s.x() + s.width() / 2 - notificationWidth / 2,
            s.y() + s.height() - bottomDistance - notificationHeight, notificationWidth, notificationHeight};
}

QRect HUDMainController::clampedOnMove(const QRect& frame, const QRect& s)
{
    QRect w = frame;
    // Computed from position and width because QRect::right() is one less than the true edge.
    const int sRight = s.x() + s.width();
    const int sBottom = s.y() + s.height();
    if (w.x() + w.width() > sRight + (w.width() - minVisibleWidth))
        w.moveLeft(sRight - minVisibleWidth);
    // At least minVisibleWidth stays in view on either side. On a screen 1920 wide, a panel 340
    // wide may have its left edge from -300 to 1880.
    if (w.x() < s.x() - (w.width() - minVisibleWidth))
        w.moveLeft(s.x() - (w.width() - minVisibleWidth));
    // Vertically the panel stays wholly on the screen; when it is taller, the bottom edge wins.
    if (w.y() < s.y())
        w.moveTop(s.y());
    if (w.y() + w.height() > sBottom)
        w.moveTop(sBottom - w.height());
    return w;
}

void HUDMainController::setFrame(const QRect& frame)
{
    if (!m_window)
        return;
    // Compared before the geometry is set, since afterwards the two would match.
    const bool changed = m_window->geometry() != frame;
    m_window->setGeometry(frame);
    // A hidden window reports its move only when it is shown; handle the frame change now.
    if (changed && !m_window->isVisible())
        windowDidMove();
}

void HUDMainController::windowDidMove()
{
    // Correcting the geometry below can report another move; m_inMove stops that nested call.
    if (!m_window || m_inMove)
        return;
    QScreen* screen = HUDWindowState::screenOf(m_window);
    if (!screen)
        return;
    m_inMove = true;
    const QRect clamped = clampedOnMove(m_window->geometry(), screen->geometry());
    if (clamped != m_window->geometry())
        m_window->setGeometry(clamped);
    // Each step of a drag writes the settings file otherwise; the place counts once the pointer lets go.
    if (!m_window->isDragging())
        saveWindowFrame(clamped);
    m_inMove = false;
}

void HUDMainController::saveWindowFrame(const QRect& frame)
{
    // The screen's name is stored with the frame, because loadWindowFrame accepts the frame only
    // for the screen of that name.
    QScreen* screen = m_window ? HUDWindowState::screenOf(m_window) : nullptr;
    UserDefaults::shared().set(DefaultsKeys::hudWindowFrame,
                               QVariantMap{{QStringLiteral("x"), double(frame.x())},
                                           {QStringLiteral("y"), double(frame.y())},
                                           {QStringLiteral("width"), double(frame.width())},
                                           {QStringLiteral("height"), double(frame.height())},
                                           {QStringLiteral("screen"), screen ? screen->name() : QString()}});
}

std::optional<QRect> HUDMainController::loadWindowFrame() const
{
    const QVariant stored = UserDefaults::shared().get(DefaultsKeys::hudWindowFrame);
    const std::optional<QRect> frame = HUDWindowState::rectangleOf(stored);
    if (!frame || !m_window)
        return std::nullopt;
    const QVariant screenName = stored.toMap().value(QStringLiteral("screen"));
    // An entry whose screen name is not a string is ignored, as if nothing had been stored.
    if (screenName.typeId() != QMetaType::QString)
        return std::nullopt;
    // The comparison uses the screen the window is on at this moment, so the answer can change
    // when the window moves.
    QScreen* screen = HUDWindowState::screenOf(m_window);
    if (!screen || screen->name() != screenName.toString())
        return std::nullopt;
    return frame;
}

HUDWindow* HUDMainController::window() const
{
    // Null once close has run; the same holds for mainView.
    return m_window;
}

HUDMainView* HUDMainController::mainView() const
{
    return m_view;
}
