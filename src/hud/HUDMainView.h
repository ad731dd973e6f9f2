#pragma once

#include <QPointer>
#include <QWidget>

class HUDAnimationState;
class HUDAuthView;
class HUDProblemView;
class HUDInteractionState;
class HUDRecordingView;
class ProblemStateSource;
class QStackedLayout;
class RecordingStateSource;
class SignInStateSource;

// The rounded card of the recording panel: the sign-in face while nobody is signed in, the problem face when
// it was opened to say why dictation cannot work, else the recording face.
class HUDMainView : public QWidget
{
    Q_OBJECT

public:
    HUDMainView(RecordingStateSource* audioManager, SignInStateSource* authManager,
                ProblemStateSource* problem = nullptr, QWidget* parent = nullptr);

    HUDAnimationState* animationState() const { return m_animationState; }
    HUDInteractionState* interactionState() const { return m_interactionState; }
    HUDAuthView* authView() const { return m_authView; }
    HUDRecordingView* recordingView() const { return m_recordingView; }
    bool showsSignInFace() const;
    bool showsProblemFace() const;
    HUDProblemView* problemView() const { return m_problemView; }
    // Whether the problem face (when there is a problem source) takes the place of the recording face.
    void setProblemShown(bool shown);
    // The height the shown face needs at `width` to show all it says; 0 when any height will do.
    int neededHeight(int width) const;

Q_SIGNALS:
    void neededHeightChanged();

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
    HUDProblemView* m_problemView = nullptr;
    bool m_problemShown = false;
    QStackedLayout* m_faces;
};
