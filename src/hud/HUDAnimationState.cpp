/*
 * Stores the values of the icon's motion and tells listeners when one of them changes. The setters
 * go through one helper, which compares, writes and then emits the signal that belongs to the
 * field. resetAnimations uses the same setters, so a reset is announced like any other change.
 */
#include "hud/HUDAnimationState.h"

namespace {
template <typename T, typename Signal>
void assign(HUDAnimationState* self, T& field, const T& value, Signal signal)
{
    // An equal value ends here without a signal, so a slot that writes back what it has just read
    // cannot start a loop.
    if (field == value)
        return;
    // The field is written before the signal goes out, because the signal carries no value and
    // slots read the getter.
    field = value;
    Q_EMIT(self->*signal)();
}
} // namespace

HUDAnimationState::HUDAnimationState(QObject* parent)
    : QObject(parent)
{
    // The members already start at these values, so this emits nothing.
    resetAnimations();
}

void HUDAnimationState::setGlowIntensity(qreal value)
{
    assign(this, m_glowIntensity, value, &HUDAnimationState::glowIntensityChanged);
}

void HUDAnimationState::setWavePhase(qreal value)
{
    assign(this, m_wavePhase, value, &HUDAnimationState::wavePhaseChanged);
}

void HUDAnimationState::setBreatheScale(qreal value)
{
    assign(this, m_breatheScale, value, &HUDAnimationState::breatheScaleChanged);
}

void HUDAnimationState::setRingRotation(double value)
{
    assign(this, m_ringRotation, value, &HUDAnimationState::ringRotationChanged);
}

void HUDAnimationState::setRingRotation2(double value)
{
    assign(this, m_ringRotation2, value, &HUDAnimationState::ringRotation2Changed);
}

void HUDAnimationState::setShouldAnimate(bool value)
{
    assign(this, m_shouldAnimate, value, &HUDAnimationState::shouldAnimateChanged);
}

void HUDAnimationState::setDrawerOffset(qreal value)
{
    assign(this, m_drawerOffset, value, &HUDAnimationState::drawerOffsetChanged);
}

void HUDAnimationState::setRingAxis1(const QVector3D& value)
{
    assign(this, m_ringAxis1, value, &HUDAnimationState::ringAxis1Changed);
}

void HUDAnimationState::setRingAxis2(const QVector3D& value)
{
    assign(this, m_ringAxis2, value, &HUDAnimationState::ringAxis2Changed);
}

void HUDAnimationState::resetAnimations()
{
    // Each setter emits on its own, so a slot run by an early one still sees old values in the
    // later fields.
    setGlowIntensity(1.5);
    setWavePhase(0);
    setBreatheScale(1.0);
    setRingRotation(0);
    setRingRotation2(0);
    setDrawerOffset(0);
}
