#pragma once

#include "scheduler/Scheduler.h"

class Spring;

#include <QObject>

#include <functional>

// A value moving from one number to another over a duration along an easing curve, stepped on the shared
// Scheduler at display rate (so tests drive it with virtual time). The completion runs once the value has
// reached its end; a stopped animation never completes.
class TimedAnimation : public QObject
{
    Q_OBJECT

public:
    using Apply = std::function<void(double)>;
    // Maps progress in time (0..1) to progress in value (0 at the start, 1 at the end).
    using Curve = std::function<double(double)>;

    explicit TimedAnimation(QObject* parent = nullptr);
    ~TimedAnimation() override;

    // Starts from `from`, replacing a running animation (whose completion is dropped).
    void start(double from, double to, double seconds, const Curve& curve, Apply apply,
               std::function<void()> finished = {});
    void stop();
    bool isRunning() const { return m_timer != 0; }
    double target() const { return m_to; }

    // The timing curves of the panels.
    static Curve linear();
    static Curve easeIn();
    static Curve easeOut();
    static Curve easeInOut();
    // The spring's motion; the animation should last spring.settlingTime().
    static Curve spring(const Spring& spring);

private:
    void step();

    Scheduler::TimerId m_timer = 0;
    double m_from = 0;
    double m_to = 0;
    double m_seconds = 0;
    double m_startedAt = 0;
    Curve m_curve;
    Apply m_apply;
    std::function<void()> m_finished;
};
