/*
 * Scripts the hands-free loop as a table of timed steps and paints a red glow behind the key. The
 * steps and their tweens change the glow through one setter, which stores the opacity and asks for
 * a repaint; painting then reads that value. The glow and the red border also depend on the
 * current caption step, so a leftover opacity shows nothing outside the locked phase.
 */
#include "onboarding/HandsFreeKeyVisualView.h"

#include "onboarding/KeyAnimationTimeline.h"
#include "ui/Theme.h"

#include <QPainter>

#include <algorithm>

HandsFreeKeyVisualView::HandsFreeKeyVisualView(Scheduler& scheduler, QWidget* parent)
    : KeyVisualView(scheduler, {tr("Tap to Start"), tr("Recording Locked"), tr("Tap to Stop")},
                    QSize(340, 340), parent)
{
    setAccessibleName(tr("Hands-free key animation"));
}

void HandsFreeKeyVisualView::buildCycle()
{
    using Step = KeyAnimationTimeline::Step;
    // The delays make up the loop: 0.3 + 0.3 + 0.4 + 2.0 + 0.4 + 0.3 + 1.0 + 0.8 + 1.0 = 6.5 s. A
    // delay is not the length of its animations: the first slide-in takes 0.4 s, but the key is
    // released after 0.3 s.
    m_timeline->setSteps({
        Step{[this] {
                 resetForCycle();
                 // Both tweens go before the reset, or their next frame would overwrite the 0.
                 m_timeline->cancel(GlowInChannel);
                 m_timeline->cancel(GlowPulseChannel);
                 setGlowOpacity(0);
                 setPressed(true, 0.2);
                 slideCaptionIn(0.4);
             },
             0.3},
        Step{[this] { setPressed(false, 0.2); }, 0.3},
        Step{[this] { slideCaptionOut(0.4); }, 0.4},
        Step{[this] {
                 showCaption(1);
                 slideCaptionIn(0.4);
                 // Fade-in and pulse need separate channels, as a second tween on one channel
                 // replaces the first. The pulse waits 0.4 s, the length of the fade, and begins
                 // at 0.3, where the fade ends, so the opacity does not jump.
                 m_timeline->animate(GlowInChannel, m_glowOpacity, 0.3, 0.4, QEasingCurve::OutQuad,
                                     [this](double v) { setGlowOpacity(v); });
                 m_timeline->animate(
                     GlowPulseChannel, 0.3, 0.5, 2.0, QEasingCurve::InOutQuad,
                     [this](double v) { setGlowOpacity(v); }, 0.4, true);
             },
             2.0},
        Step{[this] { slideCaptionOut(0.4); }, 0.4},
        Step{[this] {
                 showCaption(2);
                 m_timeline->cancel(GlowInChannel);
                 m_timeline->cancel(GlowPulseChannel);
                 // Starts from the opacity the pulse has reached, which may be anything from 0.3
                 // to 0.5.
                 m_timeline->animate(GlowInChannel, m_glowOpacity, 0, 0.35, QEasingCurve::InOutQuad,
                                     [this](double v) { setGlowOpacity(v); });
                 setPressed(true, 0.2);
                 slideCaptionIn(0.4);
             },
             0.3},
        Step{[this] { setPressed(false, 0.35); }, 1.0},
        Step{[this] { slideCaptionOut(0.4); }, 0.8},
        Step{[this] { setShowStepText(false); }, 1.0},
    });
}

void HandsFreeKeyVisualView::setGlowOpacity(double opacity)
{
    m_glowOpacity = opacity;
    update();
}

void HandsFreeKeyVisualView::paintBehindKey(QPainter& painter, const QRectF& key)
{
    if (!isGlowDrawn() || m_glowOpacity <= 0)
        return;
    const QColor red = Theme::named(Theme::Named::Red, palette());
    const QRectF glow = key.adjusted(-30, -30, 30, 30);
    // A blur of radius 20: rings fading outwards from the glow's edge.
    painter.save();
    painter.setOpacity(std::clamp(m_glowOpacity, 0.0, 1.0));
    painter.setPen(Qt::NoPen);
    constexpr int kRings = 20;
    // Each pass fills a whole rectangle at 1/41 alpha, the largest first. A point deep inside lies
    // under all 41, one at the glow's edge under about half, and one almost 20 px outside under
    // just the largest, whose corner radius is 14 + 20 = 34.
    for (int i = kRings; i >= -kRings; --i) {
        const double grow = i;
        QColor ring = red;
        ring.setAlphaF(1.0 / (2 * kRings + 1));
        painter.setBrush(ring);
        painter.drawRoundedRect(glow.adjusted(-grow, -grow, grow, grow), 14 + std::max(0.0, grow),
                                14 + std::max(0.0, grow));
    }
    painter.restore();
}

QColor HandsFreeKeyVisualView::borderColor() const
{
    if (isBorderRed())
        return Theme::withAlpha(Theme::named(Theme::Named::Red, palette()), 0.3);
    return KeyVisualView::borderColor();
}
