#pragma once

#include <QPropertyAnimation>

// A damped spring from rest at 0 towards 1, described the way designers give it: the response (seconds for
// one undamped oscillation) and the damping fraction (1 = critically damped, below 1 = it overshoots).
class Spring
{
public:
    Spring(double response = 0.55, double dampingFraction = 0.825);

    double response() const { return m_response; }
    double dampingFraction() const { return m_damping; }

    // Position at `seconds` after release.
    double value(double seconds) const;
    // Time after which the spring stays within 0.1 % of its target.
    double settlingTime() const;
    int durationMs() const;

private:
    double m_response;
    double m_damping;
};

// A property animation that moves like a spring: it lasts the spring's settling time and may overshoot its
// end value on the way (numbers, points, sizes, rects and colours interpolate past it).
class SpringAnimation : public QPropertyAnimation
{
    Q_OBJECT

public:
    SpringAnimation(QObject* target, const QByteArray& property, const Spring& spring = {},
                    QObject* parent = nullptr);

    const Spring& spring() const { return m_spring; }
    void setSpring(const Spring& spring);

protected:
    QVariant interpolated(const QVariant& from, const QVariant& to, qreal progress) const override;

private:
    Spring m_spring;
};
