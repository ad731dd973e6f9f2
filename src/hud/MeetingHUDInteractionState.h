#pragma once

#include <QHash>
#include <QObject>

// The scale of the meeting panel's icon while the pointer is over it.
class MeetingHUDInteractionState : public QObject
{
    Q_OBJECT

public:
    enum class InteractionArea
    {
        iconArea
    };
    Q_ENUM(InteractionArea)

    static constexpr qreal hoverScaleFactor = 1.1;
    static constexpr qreal normalScaleFactor = 1.0;
    static constexpr double scaleAnimationDuration = 0.15;

    explicit MeetingHUDInteractionState(QObject* parent = nullptr);

    // The scale the area's content moves to (1.0 for an area without an entry).
    qreal currentScale(InteractionArea area) const { return m_currentScale.value(area, normalScaleFactor); }

    void handleHoverStart(InteractionArea area);
    void handleHoverEnd(InteractionArea area);

Q_SIGNALS:
    void currentScaleChanged(MeetingHUDInteractionState::InteractionArea area);

private:
    void setScale(InteractionArea area, qreal scale);

    QHash<InteractionArea, qreal> m_currentScale;
};
