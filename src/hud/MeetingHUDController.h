#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>

class MeetingHUDInteractionState;
class MeetingHUDView;
class MeetingHUDWindow;
class RecordingStateSource;

// The small panel centred at the top of the main screen while a meeting is recorded. One controller serves
// every meeting recording of the process; a position the user drags it to holds until the process ends.
class MeetingHUDController : public QObject
{
    Q_OBJECT

public:
    static constexpr int hudWidth = 112;
    static constexpr int hudHeight = 68;
    static constexpr int kTopSpacing = 50;

    explicit MeetingHUDController(RecordingStateSource* audioManager, QObject* parent = nullptr);
    ~MeetingHUDController() override;

    MeetingHUDWindow* window() const;
    MeetingHUDView* view() const;
    MeetingHUDInteractionState* interactionState() const { return m_interactionState; }

    // Brings the panel on screen at once, without taking the focus.
    void show();
    // Takes the panel off screen; a later show brings the same panel back.
    void hide();
    // Drops the content and closes the window for good.
    void close();

    // Centred horizontally, its top edge 50 px below the top of `screen`.
    static QRect initialFrame(const QRect& screen);

private:
    QPointer<MeetingHUDWindow> m_window;
    MeetingHUDInteractionState* m_interactionState;
    QPointer<MeetingHUDView> m_view;
};
