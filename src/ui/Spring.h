#pragma once

#include <QEasingCurve>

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
    // The spring as an easing curve over settlingTime(), for QPropertyAnimation.
    QEasingCurve easingCurve() const;
    int durationMs() const;

private:
    double m_response;
    double m_damping;
};
