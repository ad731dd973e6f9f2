/*
 * Turns hover start and end on an area into a target scale of 1.1 or 1.0. The signal goes out only
 * when the stored target differs, so a repeated hover start does not restart the view's animation.
 */
#include "hud/MeetingHUDInteractionState.h"

MeetingHUDInteractionState::MeetingHUDInteractionState(QObject* parent)
    : QObject(parent)
{
    m_currentScale.insert(InteractionArea::iconArea, normalScaleFactor);
}

void MeetingHUDInteractionState::handleHoverStart(InteractionArea area)
{
    setScale(area, hoverScaleFactor);
}

void MeetingHUDInteractionState::handleHoverEnd(InteractionArea area)
{
    setScale(area, normalScaleFactor);
}

void MeetingHUDInteractionState::setScale(InteractionArea area, qreal scale)
{
    if (m_currentScale.contains(area) && m_currentScale.value(area) == scale)
        return;
    m_currentScale.insert(area, scale);
    Q_EMIT currentScaleChanged(area);
}
