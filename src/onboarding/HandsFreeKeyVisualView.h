#pragma once

#include "onboarding/KeyVisualView.h"

// The hands-free illustration: the same key, tapped once to start ("Tap to Start"), then locked with a
// pulsing red glow and a red border ("Recording Locked"), then tapped again ("Tap to Stop"), in a loop of
// 6.5 s that runs while the view is shown.
class HandsFreeKeyVisualView : public KeyVisualView
{
    Q_OBJECT

public:
    explicit HandsFreeKeyVisualView(Scheduler& scheduler, QWidget* parent = nullptr);

    double glowOpacity() const { return m_glowOpacity; }
    // The glow exists only in the locked phase, whatever its opacity.
    bool isGlowDrawn() const { return currentStep() == 1; }
    bool isBorderRed() const { return currentStep() == 1; }

protected:
    void buildCycle() override;
    void paintBehindKey(QPainter& painter, const QRectF& key) override;
    QColor borderColor() const override;

private:
    void setGlowOpacity(double opacity);

    double m_glowOpacity = 0;
};
