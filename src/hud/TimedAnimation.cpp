#include "hud/TimedAnimation.h"

#include <QPointF>

#include <algorithm>

namespace {
constexpr double kFrameInterval = 1.0 / 60.0;

QEasingCurve cubicBezier(QPointF c1, QPointF c2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return curve;
}
} // namespace

TimedAnimation::TimedAnimation(QObject* parent)
    : QObject(parent)
{}

TimedAnimation::~TimedAnimation()
{
    stop();
}

void TimedAnimation::start(double from, double to, double seconds, const QEasingCurve& curve, Apply apply,
                           std::function<void()> finished)
{
    stop();
    m_from = from;
    m_to = to;
    m_seconds = seconds;
    m_curve = curve;
    m_apply = std::move(apply);
    m_finished = std::move(finished);
    m_startedAt = Scheduler::shared().uptime();
    if (m_apply)
        m_apply(from);
    if (seconds <= 0) {
        step();
        return;
    }
    m_timer = Scheduler::shared().every(kFrameInterval, this, [this] { step(); });
}

void TimedAnimation::stop()
{
    if (m_timer != 0)
        Scheduler::shared().cancel(m_timer);
    m_timer = 0;
    m_finished = {};
}

void TimedAnimation::step()
{
    const double elapsed = Scheduler::shared().uptime() - m_startedAt;
    // A small tolerance: the last frame may fall a rounding error short of the end.
    const double progress = m_seconds <= 0 ? 1.0 : std::clamp(elapsed / m_seconds, 0.0, 1.0);
    const bool done = progress >= 1.0 - 1e-6;
    const double value = done ? m_to : m_from + (m_to - m_from) * m_curve.valueForProgress(progress);
    if (m_apply)
        m_apply(value);
    if (!done)
        return;
    if (m_timer != 0)
        Scheduler::shared().cancel(m_timer);
    m_timer = 0;
    auto finished = std::move(m_finished);
    m_finished = {};
    if (finished)
        finished();
}

QEasingCurve TimedAnimation::linear()
{
    return QEasingCurve(QEasingCurve::Linear);
}

QEasingCurve TimedAnimation::easeIn()
{
    return cubicBezier(QPointF(0.42, 0), QPointF(1, 1));
}

QEasingCurve TimedAnimation::easeOut()
{
    return cubicBezier(QPointF(0, 0), QPointF(0.58, 1));
}

QEasingCurve TimedAnimation::easeInOut()
{
    return cubicBezier(QPointF(0.42, 0), QPointF(0.58, 1));
}
