/*
 * Holds the shared numbers behind the icon's motion as Qt properties with change signals. Code
 * that drives the motion writes through the setters, and views read the getters when a signal
 * arrives. The property declarations also let Qt classes such as QPropertyAnimation reach the
 * values by name. The tuning constants are fixed for the life of the object and have no signals.
 */
#pragma once

#include <QObject>
#include <QVector3D>

// Geometry and glow values of the animated recording icon. Each panel view owns one; the icon only reads it.
class HUDAnimationState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qreal glowIntensity READ glowIntensity WRITE setGlowIntensity NOTIFY glowIntensityChanged)
    Q_PROPERTY(qreal wavePhase READ wavePhase WRITE setWavePhase NOTIFY wavePhaseChanged)
    Q_PROPERTY(qreal breatheScale READ breatheScale WRITE setBreatheScale NOTIFY breatheScaleChanged)
    Q_PROPERTY(double ringRotation READ ringRotation WRITE setRingRotation NOTIFY ringRotationChanged)
    Q_PROPERTY(double ringRotation2 READ ringRotation2 WRITE setRingRotation2 NOTIFY ringRotation2Changed)
    Q_PROPERTY(bool shouldAnimate READ shouldAnimate WRITE setShouldAnimate NOTIFY shouldAnimateChanged)
    Q_PROPERTY(qreal drawerOffset READ drawerOffset WRITE setDrawerOffset NOTIFY drawerOffsetChanged)
    Q_PROPERTY(QVector3D ringAxis1 READ ringAxis1 WRITE setRingAxis1 NOTIFY ringAxis1Changed)
    Q_PROPERTY(QVector3D ringAxis2 READ ringAxis2 WRITE setRingAxis2 NOTIFY ringAxis2Changed)

public:
    explicit HUDAnimationState(QObject* parent = nullptr);

    qreal glowIntensity() const { return m_glowIntensity; }
    qreal wavePhase() const { return m_wavePhase; }
    qreal breatheScale() const { return m_breatheScale; }
    double ringRotation() const { return m_ringRotation; }
    double ringRotation2() const { return m_ringRotation2; }
    bool shouldAnimate() const { return m_shouldAnimate; }
    qreal drawerOffset() const { return m_drawerOffset; }
    QVector3D ringAxis1() const { return m_ringAxis1; }
    QVector3D ringAxis2() const { return m_ringAxis2; }

    void setGlowIntensity(qreal value);
    void setWavePhase(qreal value);
    void setBreatheScale(qreal value);
    void setRingRotation(double value);
    void setRingRotation2(double value);
    void setShouldAnimate(bool value);
    void setDrawerOffset(qreal value);
    void setRingAxis1(const QVector3D& value);
    void setRingAxis2(const QVector3D& value);

    // Back to the resting values; leaves shouldAnimate and the ring axes alone.
    void resetAnimations();

    // Tuning values of the icon's motion.
    const double breatheDuration = 4.0;
    const double glowDuration = 3.0;
    // A peak 2 percent above the resting scale of 1.0.
    const double breatheScale_Target = 1.02;
    // Compare the resting glow of 1.5 set by resetAnimations.
    const double glowIntensity_Target = 2.0;
    const double loadingRotationSpeed = 0.8;

Q_SIGNALS:
    // The signals have no arguments; a slot calls the matching getter to learn the new value.
    void glowIntensityChanged();
    void wavePhaseChanged();
    void breatheScaleChanged();
    void ringRotationChanged();
    void ringRotation2Changed();
    void shouldAnimateChanged();
    void drawerOffsetChanged();
    void ringAxis1Changed();
    void ringAxis2Changed();

private:
    // The resting values stand both here and in resetAnimations. Change them together, or a new
    // object and a reset one will differ.
    qreal m_glowIntensity = 1.5;
    qreal m_wavePhase = 0;
    qreal m_breatheScale = 1.0;
    double m_ringRotation = 0;
    double m_ringRotation2 = 0;
    // A reset does not touch this flag, so motion that was switched off stays off until
    // setShouldAnimate(true).
    bool m_shouldAnimate = true;
    qreal m_drawerOffset = 0;
    // The two axes start as unit vectors along y and x, at right angles to each other. A reset
    // keeps whatever was set later.
    QVector3D m_ringAxis1{0, 1, 0};
    QVector3D m_ringAxis2{1, 0, 0};
};
