#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QVariantMap>

#include <optional>

class QScreen;
class QWidget;

// Keeps the recording panel on its screen and remembers its frame under "HUDWindowFrame". Frames are global
// logical coordinates with the origin at the top left.
class HUDWindowState : public QObject
{
    Q_OBJECT

public:
    enum class HUDPosition
    {
        topLeft,
        topRight,
        bottomLeft,
        bottomRight,
        center
    };

    static constexpr int kDefaultMargin = 16;

    // Restores the stored frame on `window` (kept on its screen) or puts it at the default position.
    explicit HUDWindowState(QWidget* window);

    int minVisibleWidth() const { return m_minVisibleWidth; }
    HUDPosition defaultPosition() const { return m_defaultPosition; }

    std::optional<QRect> loadSavedFrame() const;
    // Stores the rectangle alone, without a screen name.
    void saveFrame(const QRect& frame);
    void applyDefaultPosition();
    QRect constrainToScreen(const QRect& frame) const;
    void handleScreenParametersChange();

    // The rules, independent of any window.
    static QRect frameAt(HUDPosition position, const QRect& screen, const QSize& size, int margin);
    // Keeps `minVisibleWidth` on the screen horizontally and pulls back a frame that lies wholly above or
    // below the screen until its edge touches the screen's.
    static QRect constrained(const QRect& frame, const QRect& screen, int minVisibleWidth);

    // The screen a window counts as on: the one holding its largest part, else its own while that is still
    // connected, else the primary one.
    static QScreen* screenOf(const QWidget* window);
    // The rectangle of a stored value when it holds four numbers.
    static std::optional<QRect> rectangleOf(const QVariant& stored);

private:
    void watchScreen(QScreen* screen);

    int m_minVisibleWidth = 40;
    HUDPosition m_defaultPosition = HUDPosition::topRight;
    QPointer<QWidget> m_window;
};
