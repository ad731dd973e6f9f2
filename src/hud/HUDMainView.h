#pragma once

#include <QPointer>
#include <QWidget>

class HUDAnimationState;
class HUDAuthView;
class HUDInteractionState;
class HUDRecordingView;
class QStackedLayout;
class RecordingStateSource;
class SignInStateSource;

// The rounded card of the recording panel: the sign-in face while nobody is signed in, else the recording
// face.
class HUDMainView : public QWidget
{
    Q_OBJECT

public:
    HUDMainView(RecordingStateSource* audioManager, SignInStateSource* authManager,
                QWidget* parent = nullptr);

    HUDAnimationState* animationState() const { return m_animationState; }
    HUDInteractionState* interactionState() const { return m_interactionState; }
    HUDAuthView* authView() const { return m_authView; }
    HUDRecordingView* recordingView() const { return m_recordingView; }
    bool showsSignInFace() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateFace();

    QPointer<SignInStateSource> m_auth;
    HUDAnimationState* m_animationState;
    HUDInteractionState* m_interactionState;
    HUDAuthView* m_authView;
    QWidget* m_recordingFace;
    HUDRecordingView* m_recordingView;
    QStackedLayout* m_faces;
};
