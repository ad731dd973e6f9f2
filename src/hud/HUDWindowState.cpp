/*
 * Places the recording panel and keeps it reachable as screens come and go. On construction the
 * stored frame is read, checked and constrained, or the default position is applied and saved.
 * After that each screen signal leads to handleScreenParametersChange, which constrains the
 * current geometry and stores it only if it had to move. The static functions hold the geometry
 * rules and take plain rectangles, so the members only choose the screen and apply the result.
 */
#include "hud/HUDWindowState.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "hud/HUDLayout.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace {
bool isNumber(const QVariant& value)
{
    // Whole numbers count as well as floating ones, though saveFrame writes doubles. Strings and
    // booleans are refused, even where QVariant could convert them.
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}
} // namespace

HUDWindowState::HUDWindowState(QWidget* window)
    : QObject(window)
    , m_window(window)
{
    if (const std::optional<QRect> saved = loadSavedFrame())
        m_window->setGeometry(*saved);
    else
        applyDefaultPosition();

    // A new screen needs its own geometryChanged connection; those present at construction get
    // theirs from the loop below.
    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watchScreen(screen);
        handleScreenParametersChange();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, &HUDWindowState::handleScreenParametersChange);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this,
            &HUDWindowState::handleScreenParametersChange);
    for (QScreen* screen : QGuiApplication::screens())
        watchScreen(screen);
}

void HUDWindowState::watchScreen(QScreen* screen)
{
    connect(screen, &QScreen::geometryChanged, this, &HUDWindowState::handleScreenParametersChange);
}

QScreen* HUDWindowState::screenOf(const QWidget* window)
{
    if (!window)
        return QGuiApplication::primaryScreen();
    // The screen that holds the largest part of the window.
    QScreen* best = nullptr;
    // Starting at 0 with a strict comparison, a window that overlaps no screen leaves best null,
    // and on equal shares the first screen in the list wins.
    qint64 bestArea = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect overlap = screen->geometry().intersected(window->geometry());
        const qint64 area = qint64(overlap.width()) * overlap.height();
        if (!overlap.isEmpty() && area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    if (best)
        return best;
    // A screen being unplugged is still the window's own while the application hears of it, but no longer
    // among the screens: the window counts as on the primary one, where the system is about to put it.
    QScreen* own = window->screen();
    return own && QGuiApplication::screens().contains(own) ? own : QGuiApplication::primaryScreen();
}

std::optional<QRect> HUDWindowState::rectangleOf(const QVariant& stored)
{
    if (stored.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = stored.toMap();
    // A missing key yields an invalid QVariant, which isNumber refuses, so a partial map counts as
    // no stored frame.
    for (const char* key : {"x", "y", "width", "height"}) {
        if (!isNumber(map.value(QLatin1String(key))))
            return std::nullopt;
    }
    auto number = [&](const char* key) {
        // Rounds to the nearest pixel instead of cutting off: 99.6 becomes 100.
        return int(std::lround(map.value(QLatin1String(key)).toDouble()));
    };
    return QRect(number("x"), number("y"), number("width"), number("height"));
}

std::optional<QRect> HUDWindowState::loadSavedFrame() const
{
    const std::optional<QRect> stored = rectangleOf(UserDefaults::shared().get(DefaultsKeys::hudWindowFrame));
    if (!stored)
        return std::nullopt;
    return constrainToScreen(*stored);
}

void HUDWindowState::saveFrame(const QRect& frame)
{
    UserDefaults::shared().set(DefaultsKeys::hudWindowFrame,
                               QVariantMap{{QStringLiteral("x"), double(frame.x())},
                                           {QStringLiteral("y"), double(frame.y())},
                                           {QStringLiteral("width"), double(frame.width())},
                                           {QStringLiteral("height"), double(frame.height())}});
}

void HUDWindowState::applyDefaultPosition()
{
    if (!m_window)
        return;
    QScreen* screen = screenOf(m_window);
    if (!screen)
        return;
    // Uses the screen's full geometry, so the margin is measured from the screen edge and not from
    // a task bar.
    const QRect frame = frameAt(m_defaultPosition, screen->geometry(),
                                QSize(int(HUDLayout::width), int(HUDLayout::height)), kDefaultMargin);
    m_window->setGeometry(frame);
    saveFrame(frame);
}

QRect HUDWindowState::constrainToScreen(const QRect& frame) const
{
    QScreen* screen = m_window ? screenOf(m_window) : QGuiApplication::primaryScreen();
    if (!screen)
        return frame;
    return constrained(frame, screen->geometry(), m_minVisibleWidth);
}

void HUDWindowState::handleScreenParametersChange()
{
    if (!m_window)
        return;
    const QRect frame = constrainToScreen(m_window->geometry());
    // Stopping here when nothing moved avoids a needless write to the defaults on each screen
    // signal.
    if (frame == m_window->geometry())
        return;
    m_window->setGeometry(frame);
    saveFrame(frame);
}

QRect HUDWindowState::frameAt(HUDPosition position, const QRect& s, const QSize& size, int m)
{
    const int w = size.width();
    const int h = size.height();
    // Computed by hand because QRect::right() and bottom() lie one pixel short of x + width and y
    // + height.
    const int right = s.x() + s.width();
    const int bottom = s.y() + s.height();
    switch (position) {
    case HUDPosition::topLeft:
        return {s.x() + m, s.y() + m, w, h};
    case HUDPosition::topRight:
        // On a 1920 px wide screen starting at 0, a 300 px window with margin 16 gets x = 1920 -
        // 300 - 16 = 1604.
        return {right - w - m, s.y() + m, w, h};
    case HUDPosition::bottomLeft:
        return {s.x() + m, bottom - h - m, w, h};
    case HUDPosition::bottomRight:
        return {right - w - m, bottom - h - m, w, h};
    case HUDPosition::center:
        return {s.x() + (s.width() - w) / 2, s.y() + (s.height() - h) / 2, w, h};
    }
    return {s.topLeft(), size};
}

QRect HUDWindowState::constrained(const QRect& frame, const QRect& s, int minVisible)
{
    QRect f = frame;
    const int sRight = s.x() + s.width();
    const int sBottom = s.y() + s.height();
    // The frame may hang over the right edge by all but minVisible pixels. With a 300 px frame, a
    // screen from 0 to 1920 and 40 px to keep, x = 1900 is pulled back to 1880.
    if (f.x() + f.width() > sRight + (f.width() - minVisible))
        f.moveLeft(sRight - minVisible);
    // The mirror case on the left: with the same numbers the limit is -(300 - 40) = -260, so x =
    // -290 becomes -260 and the frame's last 40 px stay on the screen.
    if (f.x() < s.x() - (f.width() - minVisible))
        f.moveLeft(s.x() - (f.width() - minVisible));
    // Wholly above the screen: its bottom edge goes to the screen's top edge.
    if (f.y() + f.height() < s.y())
        f.moveTop(s.y() - f.height());
    // Wholly below: its top edge goes to the screen's bottom edge.
    if (f.y() > sBottom)
        f.moveTop(sBottom);
    return f;
}
