/*
 * Stacks the faces of the card and shows one at a time, chosen from the sign-in state and the
 * problem flag. updateFace makes that choice and is called at construction, on sign-in changes and
 * from setProblemShown. Each call also announces a possible new height, which the owner of the
 * window answers by asking neededHeight. The view paints the rounded card itself, behind whichever
 * face is current.
 */
#include "hud/HUDMainView.h"

#include "hud/HUDAnimationState.h"
#include "hud/HUDAuthView.h"
#include "hud/HUDInteractionState.h"
#include "hud/HUDLayout.h"
#include "hud/HUDProblemView.h"
#include "hud/HUDRecordingView.h"
#include "hud/SignInStateSource.h"
#include "ui/Theme.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>

// The recording view takes the two state objects and its parent widget, so those members must be
// declared before it in the class: members are initialised in declaration order.
HUDMainView::HUDMainView(RecordingStateSource* audioManager, SignInStateSource* authManager,
                         ProblemStateSource* problem, QWidget* parent)
    : QWidget(parent)
    , m_auth(authManager)
    , m_animationState(new HUDAnimationState(this))
    , m_interactionState(new HUDInteractionState(this))
    , m_authView(new HUDAuthView(this))
    , m_recordingFace(new QWidget(this))
    , m_recordingView(
          new HUDRecordingView(audioManager, m_animationState, m_interactionState, m_recordingFace))
    , m_faces(new QStackedLayout(this))
{
    // Leaves the corners outside the rounded card transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* recordingColumn = new QVBoxLayout(m_recordingFace);
    recordingColumn->setContentsMargins(0, int(HUDLayout::spacing), 0, int(HUDLayout::spacing));
    recordingColumn->setSpacing(0);
    recordingColumn->addWidget(m_recordingView);
    m_faces->addWidget(m_authView);
    m_faces->addWidget(m_recordingFace);
    // With a problem source the problem face is chosen from the start, until
    // setProblemShown(false). Without one the flag has no effect.
    if (problem) {
        m_problemView = new HUDProblemView(problem, this);
        m_faces->addWidget(m_problemView);
        connect(m_problemView, &HUDProblemView::contentChanged, this, &HUDMainView::neededHeightChanged);
        m_problemShown = true;
    }
    if (m_auth)
        connect(m_auth, &SignInStateSource::isAuthenticatedChanged, this, &HUDMainView::updateFace);
    // Runs last, when the faces it may pick are in the stack.
    updateFace();
}

bool HUDMainView::showsSignInFace() const
{
    return m_faces->currentWidget() == m_authView;
}

bool HUDMainView::showsProblemFace() const
{
    return m_problemView && m_faces->currentWidget() == m_problemView;
}

void HUDMainView::setProblemShown(bool shown)
{
    m_problemShown = shown;
    updateFace();
}

void HUDMainView::updateFace()
{
    // A missing or deleted sign-in source counts as signed out.
    const bool signedIn = m_auth && m_auth->isAuthenticated();
    QWidget* face = m_authView;
    // Sign-in comes first: a signed-out user sees the sign-in face even when a problem is to be
    // shown.
    if (signedIn)
        face = m_problemView && m_problemShown ? static_cast<QWidget*>(m_problemView) : m_recordingFace;
    m_faces->setCurrentWidget(face);
    // Sent even if the face stayed the same; the controller's fitHeight stops when the height
    // already fits.
    Q_EMIT neededHeightChanged();
}

int HUDMainView::neededHeight(int width) const
{
    // A problem's message says how to fix it: every line of it is shown, however many there are.
    if (!showsProblemFace())
        return 0;
    // Wrapped text gets taller as the width shrinks, so the hint for that width is used where the
    // layout offers one.
    return m_problemView->hasHeightForWidth() ? m_problemView->heightForWidth(width)
                                              : m_problemView->sizeHint().height();
}

void HUDMainView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(card, HUDLayout::cornerRadius, HUDLayout::cornerRadius);
    painter.fillPath(shape, Theme::withAlpha(Theme::windowBackground(palette()), 0.98));
    // The border lies inside the card's edge.
    constexpr qreal line = 0.8;
    // A pen is centred on its path. Moving the path in by half the line, 0.4, and cutting the
    // radius to 15.6 puts the stroke's outer edge on the card's edge.
    QPainterPath border;
    border.addRoundedRect(card.adjusted(line / 2, line / 2, -line / 2, -line / 2),
                          HUDLayout::cornerRadius - line / 2, HUDLayout::cornerRadius - line / 2);
    painter.setPen(QPen(Theme::withAlpha(Theme::primaryText(palette()), 0.3), line));
    painter.drawPath(border);
}
