#pragma once

#include "hud/TimedAnimation.h"

#include <QPainterPath>
#include <QPointer>
#include <QWidget>

class HUDAnimatedIcon;
class HUDAnimationState;
class MeetingHUDInteractionState;
class RecordingStateSource;

// The meeting panel's content: a red recording dot and the animated icon on a small rounded backdrop.
class MeetingHUDView : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal kIconSize = 14;
    static constexpr qreal kCornerRadius = 8;

    MeetingHUDView(RecordingStateSource* audioManager, MeetingHUDInteractionState* interactionState,
                   QWidget* parent = nullptr);

    HUDAnimatedIcon* icon() const { return m_icon; }
    // The icon's place on the backdrop; it takes the pointer for the icon, which draws beyond it.
    QWidget* iconSlot() const { return m_iconSlot; }
    HUDAnimationState* animationState() const { return m_animationState; }
    // The rounded backdrop behind the icon, centred in the view.
    QRect backdropRect() const;
    static QColor backdropColor(const QPalette& palette);
    // The backdrop's rounded outline, the only part of the view that is drawn.
    QPainterPath backdropShape() const;
    // The red dot before the icon: the sign a person reads as "recording" at a glance.
    QRect recordingDotRect() const;

Q_SIGNALS:
    void backdropChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scaleChanged();

    MeetingHUDInteractionState* m_interaction;
    HUDAnimationState* m_animationState;
    HUDAnimatedIcon* m_icon;
    QWidget* m_iconSlot;
    TimedAnimation m_scaleAnimation;
};
