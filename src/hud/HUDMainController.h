#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>

#include <optional>

class HUDMainView;
class HUDWindow;
class QScreen;
class ProblemStateSource;
class RecordingStateSource;
class SignInStateSource;

// One appearance of the recording panel: builds the window and its card, places it and remembers where the
// user moved it.
class HUDMainController : public QObject
{
    Q_OBJECT

public:
    static constexpr int notificationWidth = 340;
    static constexpr int notificationHeight = 68;
    static constexpr int notificationPadding = 33;
    static constexpr int notificationTopSpacing = 50;
    // Distance of a panel placed on the screen under the pointer from that screen's bottom edge.
    static constexpr int bottomDistance = 150;
    static constexpr int minVisibleWidth = 40;

    HUDMainController(RecordingStateSource* audioManager, SignInStateSource* authManager,
                      ProblemStateSource* problem = nullptr, QObject* parent = nullptr);
    ~HUDMainController() override;

    HUDWindow* window() const;
    HUDMainView* mainView() const;

    // Places the panel on the screen under the pointer (the nearest one when the pointer is on none) and
    // brings it on screen.
    void showAnimated();
    // Takes the card out and closes the window.
    void close();

    // Keeps a moved panel on its screen and stores the frame with the screen's name.
    void windowDidMove();
    void saveWindowFrame(const QRect& frame);
    // The stored frame, when it was stored for the screen the panel is on now.
    std::optional<QRect> loadWindowFrame() const;

    // The screen the panel opens on: the one under the pointer, else the nearest to it; none without screens.
    static QScreen* screenForPointer(const QPoint& pointer);

    // The rules, independent of any window.
    static QRect clampedOnMove(const QRect& frame, const QRect& screen);
    static QRect bottomCentre(const QRect& screen);

private:
    void setFrame(const QRect& frame);
    // Gives the panel the height its face needs (never less than notificationHeight).
    void fitHeight();

    QPointer<HUDWindow> m_window;
    QPointer<HUDMainView> m_view;
    bool m_inMove = false;
};
