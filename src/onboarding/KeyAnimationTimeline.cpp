/*
 * Keeps two kinds of timer on the Scheduler: a one-shot that leads from each step to the next, and
 * a repeating frame timer shared by all tweens. start() runs the first step at once, and each step
 * arms the timer for its follower. Tweens sit in a table by channel; the frame timer starts with
 * the first one and is cancelled when the table empties.
 */
#include "onboarding/KeyAnimationTimeline.h"

#include <QVariantAnimation>

#include <cmath>

KeyAnimationTimeline::KeyAnimationTimeline(Scheduler& scheduler, QObject* parent)
    : QObject(parent)
    , m_scheduler(scheduler)
{}

KeyAnimationTimeline::~KeyAnimationTimeline()
{
    // Cancels both timers through the Scheduler, which is held by reference and so must outlive
    // this object.
    stop();
}

void KeyAnimationTimeline::setSteps(QList<Step> steps)
{
    m_steps = std::move(steps);
}

void KeyAnimationTimeline::start()
{
    // Without this a second start() would leave two step chains running side by side.
    stop();
    m_cycles = 0;
    if (!m_steps.isEmpty())
        runStep(0);
}

void KeyAnimationTimeline::stop()
{
    if (m_next != 0)
        m_scheduler.cancel(m_next);
    m_next = 0;
    // Tweens are dropped without a last apply, so the values stay where the latest frame put them.
    m_tweens.clear();
    stopTicking();
}

void KeyAnimationTimeline::runStep(int index)
{
    m_next = 0;
    if (index == 0)
        ++m_cycles;
    const Step& step = m_steps.at(index);
    if (step.run)
        step.run();
    // Wraps round: with nine steps, index 8 is followed by (8 + 1) % 9 = 0.
    const int following = (index + 1) % int(m_steps.size());
    m_next = m_scheduler.after(step.delay, this, [this, following] { runStep(following); });
}

void KeyAnimationTimeline::animate(int channel, double from, double to, double seconds,
                                   QEasingCurve::Type curve, Apply apply, double delay, bool pingPong)
{
    auto tween = std::make_shared<Tween>();
    tween->animation = std::make_unique<QVariantAnimation>();
    tween->animation->setStartValue(from);
    tween->animation->setEndValue(to);
    // At least 1 ms, since tick() takes a remainder by twice the duration for ping-pong tweens.
    tween->animation->setDuration(std::max(1, int(std::lround(seconds * 1000))));
    tween->animation->setEasingCurve(curve);
    tween->apply = std::move(apply);
    tween->startedAt = m_scheduler.uptime();
    tween->delay = delay;
    tween->pingPong = pingPong;
    m_tweens.insert(channel, tween);
    // An undelayed tween shows its start value now, not a frame later; a delayed one leaves the
    // value alone until its delay is over.
    if (delay <= 0 && tween->apply)
        tween->apply(from);
    if (m_frames == 0)
        m_frames = m_scheduler.every(kFrameInterval, this, [this] { tick(); });
}

void KeyAnimationTimeline::cancel(int channel)
{
    m_tweens.remove(channel);
    if (m_tweens.isEmpty())
        stopTicking();
}

void KeyAnimationTimeline::tick()
{
    const double now = m_scheduler.uptime();
    // A copy: an apply may start or cancel tweens.
    const auto tweens = m_tweens;
    for (auto it = tweens.cbegin(); it != tweens.cend(); ++it) {
        const std::shared_ptr<Tween>& tween = it.value();
        const double elapsedMs = (now - tween->startedAt - tween->delay) * 1000.0;
        if (elapsedMs < 0)
            continue;
        const int duration = tween->animation->duration();
        bool done = false;
        int time = 0;
        if (tween->pingPong) {
            // With a duration of 2000 ms, 2500 ms elapsed is past the turn and gives 4000 - 2500 =
            // 1500 ms, on the way back. Such a tween is never done and lasts until cancelled,
            // replaced or stopped.
            const double phase = std::fmod(elapsedMs, 2.0 * duration);
            time = int(std::lround(phase <= duration ? phase : 2.0 * duration - phase));
        } else {
            // A rounding error short of the end still ends the tween.
            done = elapsedMs >= duration - 0.5;
            time = done ? duration : int(std::lround(elapsedMs));
        }
        // The animation is never started; setting its time by hand makes it work out the eased
        // value.
        tween->animation->setCurrentTime(time);
        const double value =
            done ? tween->animation->endValue().toDouble() : tween->animation->currentValue().toDouble();
        // Removed before the apply, so a tween that the apply starts on this channel survives. The
        // comparison spares a replacement made by an earlier apply in the same frame.
        if (done && m_tweens.value(it.key()) == tween)
            m_tweens.remove(it.key());
        if (tween->apply)
            tween->apply(value);
    }
    if (m_tweens.isEmpty())
        stopTicking();
}

void KeyAnimationTimeline::stopTicking()
{
    if (m_frames != 0)
        m_scheduler.cancel(m_frames);
    m_frames = 0;
}
