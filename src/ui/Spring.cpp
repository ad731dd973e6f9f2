/*
 * Computes a damped spring's motion in closed form and drives a Qt property animation with it.
 * Position and settling time split into the same three cases, damping below, at and above 1, and
 * must stay in step. The animation's own curve is linear, so the spring alone shapes the motion.
 */
#include "ui/Spring.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// A response of 0 would divide by zero in w0, and negative damping would make the swing grow, so
// both are clamped.
Spring::Spring(double response, double dampingFraction)
    : m_response(std::max(response, 0.01))
    , m_damping(std::max(dampingFraction, 0.0))
{}

double Spring::value(double t) const
{
    if (t <= 0)
        return 0;
    const double w0 = 2 * std::numbers::pi / m_response;
    const double z = m_damping;
    if (z < 1) {
        const double wd = w0 * std::sqrt(1 - z * z);
        return 1 - std::exp(-z * w0 * t) * (std::cos(wd * t) + (z * w0 / wd) * std::sin(wd * t));
    }
    // Critical damping needs its own formula: wd and s are both 0 here, and the other two cases
    // divide by them.
    if (z == 1)
        return 1 - std::exp(-w0 * t) * (1 + w0 * t);
    const double s = w0 * std::sqrt(z * z - 1);
    const double r1 = -z * w0 + s;
    const double r2 = -z * w0 - s;
    // x(0) = 0, x'(0) = 0
    const double c2 = r1 / (r2 - r1);
    // c1 + c2 = -1 starts the spring at 0, and c1 * r1 + c2 * r2 = 0 starts it at rest.
    const double c1 = -1 - c2;
    return 1 + c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
}

double Spring::settlingTime() const
{
    // The largest distance from the target from time t on is bounded by an envelope that only falls;
    // find where it drops below 0.1 %.
    const double w0 = 2 * std::numbers::pi / m_response;
    const double z = m_damping;
    auto envelope = [&](double t) {
        if (z < 1) {
            const double wd = w0 * std::sqrt(1 - z * z);
            return std::exp(-z * w0 * t) * std::sqrt(1 + (z * w0 / wd) * (z * w0 / wd));
        }
        if (z == 1)
            return std::exp(-w0 * t) * (1 + w0 * t);
        const double s = w0 * std::sqrt(z * z - 1);
        const double r1 = -z * w0 + s;
        const double r2 = -z * w0 - s;
        const double c2 = r1 / (r2 - r1);
        return std::abs(1 + c2) * std::exp(r1 * t) + std::abs(c2) * std::exp(r2 * t);
    };
    const double limit = 20 * m_response;
    // An undamped spring never settles, and others may take longer than 20 responses (11 s at the
    // default 0.55); these are cut off at the limit.
    if (z <= 0 || envelope(limit) > 1e-3)
        return limit;
    // Bisection: the envelope is above 0.1 % at low and not above it at high, so the answer is
    // taken from high.
    double low = 0, high = limit;
    for (int i = 0; i < 60; ++i) {
        const double mid = (low + high) / 2;
        (envelope(mid) > 1e-3 ? low : high) = mid;
    }
    return std::max(high, 0.05);
}

int Spring::durationMs() const
{
    return int(std::lround(settlingTime() * 1000));
}

SpringAnimation::SpringAnimation(QObject* target, const QByteArray& property, const Spring& spring,
                                 QObject* parent)
    : QPropertyAnimation(target, property, parent)
{
    setSpring(spring);
}

// The duration must change with the spring, since interpolated() turns progress back into seconds
// through the spring's settling time.
void SpringAnimation::setSpring(const Spring& spring)
{
    m_spring = spring;
    setEasingCurve(QEasingCurve::Linear);
    setDuration(spring.durationMs());
}

QVariant SpringAnimation::interpolated(const QVariant& from, const QVariant& to, qreal progress) const
{
    // At the end of the settling time the spring is within 0.1 % of its target: land exactly on it.
    const qreal position = progress >= 1.0 ? 1.0 : m_spring.value(progress * m_spring.settlingTime());
    // A position above 1 carries the value past its end, which is how the overshoot shows.
    return QPropertyAnimation::interpolated(from, to, position);
}
