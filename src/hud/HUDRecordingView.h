#pragma once

#include "hud/TimedAnimation.h"

#include <QPointer>
#include <QWidget>

class HUDAnimatedIcon;
class HUDAnimationState;
class HUDInteractionState;
class QLabel;
class RecordingStateSource;

// The face of the recording card while somebody is signed in: the animated icon and one line telling the
// state of the recording.
class HUDRecordingView : public QWidget
{
    Q_OBJECT

public:
    HUDRecordingView(RecordingStateSource* audioManager, HUDAnimationState* animationState,
                     HUDInteractionState* interactionState, QWidget* parent = nullptr);

    static QString statusText(bool audioSetupInProgress, bool speechDetected);

    QString status() const;
    HUDAnimatedIcon* icon() const { return m_icon; }
    // The icon's place in the row; it takes the pointer for the icon, which draws beyond it.
    QWidget* iconSlot() const { return m_iconSlot; }
    QLabel* statusLabel() const { return m_status; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateStatus();
    void hoverChanged();

    QPointer<RecordingStateSource> m_audio;
    HUDInteractionState* m_interaction;
    HUDAnimatedIcon* m_icon;
    QLabel* m_status;
    QWidget* m_iconSlot;
    TimedAnimation m_scaleAnimation;
};
