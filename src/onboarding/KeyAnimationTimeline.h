#pragma once

#include "scheduler/Scheduler.h"

#include <QEasingCurve>
#include <QHash>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>

class QVariantAnimation;

// Runs a looping table of animation steps on the Scheduler, so a test drives it in virtual time. Each step
// makes its changes (plain assignments and tweens started with animate()) and the next one runs after the
// step's delay; after the last step the table starts over. Tweens are QVariantAnimations whose clock is the
// Scheduler's, stepped at display rate while any is under way. Nothing runs after stop() or once the owner
// is gone, so a hidden illustration leaves no chain behind.
class KeyAnimationTimeline : public QObject
{
    Q_OBJECT

public:
    struct Step
    {
        std::function<void()> run;
        // Seconds from this step to the next (after the last step: to the start of the next cycle).
        double delay = 0;
    };
    using Apply = std::function<void(double)>;

    explicit KeyAnimationTimeline(Scheduler& scheduler, QObject* parent = nullptr);
    ~KeyAnimationTimeline() override;

    void setSteps(QList<Step> steps);
    // Runs the first step now, replacing a running cycle.
    void start();
    void stop();
    bool isRunning() const { return m_next != 0; }
    // How many cycles have begun since the last start(); one chain per start.
    int cyclesStarted() const { return m_cycles; }

    // Moves the value under `channel` from `from` to `to`; a tween already on that channel is replaced.
    // `delay` postpones the start; `pingPong` repeats it forever, going back and forth.
    void animate(int channel, double from, double to, double seconds, QEasingCurve::Type curve, Apply apply,
                 double delay = 0, bool pingPong = false);
    void cancel(int channel);
    bool isAnimating(int channel) const { return m_tweens.contains(channel); }

    static constexpr double kFrameInterval = 1.0 / 60.0;

private:
    struct Tween
    {
        std::unique_ptr<QVariantAnimation> animation;
        Apply apply;
        double startedAt = 0;
        double delay = 0;
        bool pingPong = false;
    };

    void runStep(int index);
    void tick();
    void stopTicking();

    Scheduler& m_scheduler;
    QList<Step> m_steps;
    QHash<int, std::shared_ptr<Tween>> m_tweens;
    Scheduler::TimerId m_next = 0;
    Scheduler::TimerId m_frames = 0;
    int m_cycles = 0;
};
