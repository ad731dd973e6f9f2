/*
 * Moves a number from one value to another over a set time, passing each value to a callback.
 * Starting applies the first value at once, then a scheduler timer steps it about 60 times a
 * second. Progress comes from elapsed uptime, not a frame count, so late ticks skip ahead.
 * Reaching the end calls the finish callback; stopping or restarting drops it uncalled.
 */
#include "hud/TimedAnimation.h"

#include "ui/Spring.h"

#include <algorithm>

namespace {
constexpr double kFrameInterval = 1.0 / 60.0;

// The timing curve through (0, 0), (x1, y1), (x2, y2), (1, 1), as used by the desktop's animation curves.
TimedAnimation::Curve cubicBezier(double x1, double y1, double x2, double y2)
{
    return [=](double progress) {
        auto at = [](double a, double b, double t) {
            const double u = 1 - t;
            return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
        };
        // Solves x(t) = progress by bisection, which works because x rises with t for control
        // values within 0 to 1; 40 halvings narrow t to about 1e-12.
        double low = 0, high = 1;
        for (int i = 0; i < 40; ++i) {
            const double mid = (low + high) / 2;
            (at(x1, x2, mid) < progress ? low : high) = mid;
        }
        return at(y1, y2, (low + high) / 2);
    };
}
} // namespace

TimedAnimation::TimedAnimation(QObject* parent)
    : QObject(parent)
{}

TimedAnimation::~TimedAnimation()
{
    stop();
}

void TimedAnimation::start(double from, double to, double seconds, const Curve& curve, Apply apply,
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
    // The end uses the exact target, not the curve; from 10 to 20, linear progress 0.4 gives 14.
    const double value = done ? m_to : m_from + (m_to - m_from) * (m_curve ? m_curve(progress) : progress);
    if (m_apply)
        m_apply(value);
    if (!done)
        return;
    if (m_timer != 0)
        Scheduler::shared().cancel(m_timer);
    m_timer = 0;
    // Moved out before the call, so the callback may start a new run without that run's finish
    // callback being cleared.
    auto finished = std::move(m_finished);
    m_finished = {};
    if (finished)
        finished();
}

TimedAnimation::Curve TimedAnimation::linear()
{
    return [](double progress) {
        return progress;
    };
}

TimedAnimation::Curve TimedAnimation::easeIn()
{
    return cubicBezier(0.42, 0, 1, 1);
}

TimedAnimation::Curve TimedAnimation::easeOut()
{
    return cubicBezier(0, 0, 0.58, 1);
}

TimedAnimation::Curve TimedAnimation::easeInOut()
{
    return cubicBezier(0.42, 0, 0.58, 1);
}

TimedAnimation::Curve TimedAnimation::spring(const Spring& spring)
{
    // Progress spans the spring's settling time: if that is 0.8 s, progress 0.5 samples the spring
    // at 0.4 s, whatever the run's length.
    const double total = spring.settlingTime();
    return [spring, total](double progress) {
        return progress >= 1.0 ? 1.0 : spring.value(progress * total);
    };
}
