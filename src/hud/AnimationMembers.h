#pragma once

#include "hud/AnimationView.h"
#include "hud/TimedAnimation.h"
#include "scheduler/Scheduler.h"

#include <QPainterPath>
#include <QWidget>

// The member views of AnimationView.

// Redraws at display rate while on screen and knows how long it has been on screen.
class ClockedAnimation : public QWidget
{
    Q_OBJECT

public:
    ClockedAnimation(const AnimationConfiguration& configuration, QWidget* parent);
    ~ClockedAnimation() override;

    double elapsed() const;
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

    AnimationConfiguration m_configuration;

private:
    Scheduler::TimerId m_tick = 0;
    double m_startedAt = 0;
};

class TypingAnimation : public QWidget
{
    Q_OBJECT

public:
    TypingAnimation(const QString& text, const AnimationConfiguration& configuration, QWidget* parent);
    ~TypingAnimation() override;
    QString displayedText() const { return m_displayedText; }
    bool isTyping() const { return m_timer != 0; }
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void tick();

    QString m_text;
    AnimationConfiguration m_configuration;
    QString m_displayedText;
    qsizetype m_typed = 0;
    Scheduler::TimerId m_timer = 0;
};

class IconCarouselAnimation : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kInterval = 3.0;
    static constexpr double kSwapDelay = 0.25;

    IconCarouselAnimation(const AnimationConfiguration& configuration, QWidget* parent);
    ~IconCarouselAnimation() override;
    int currentIconIndex() const { return m_currentIconIndex; }
    bool isAnimating() const { return m_isAnimating; }
    // The 3 s timer runs while the carousel is on screen.
    bool isTicking() const { return m_timer != 0; }
    double turn() const { return m_turn; }
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void tick();
    void turnTo(double degrees);

    AnimationConfiguration m_configuration;
    int m_currentIconIndex = 0;
    bool m_isAnimating = false;
    double m_turn = 0;
    TimedAnimation m_turnAnimation;
    Scheduler::TimerId m_timer = 0;
};

class LoadingAnimation : public ClockedAnimation
{
    Q_OBJECT

public:
    using ClockedAnimation::ClockedAnimation;
    // Degrees the arc has turned: one turn per second.
    double angle() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The success and failure marks: a symbol springing in, the failure mark turning once on the way.
class MarkAnimation : public QWidget
{
    Q_OBJECT

public:
    MarkAnimation(bool failure, const AnimationConfiguration& configuration, QWidget* parent);
    double scale() const { return m_scale; }
    double opacity() const { return m_opacity; }
    double rotation() const { return m_rotation; }
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_failure;
    AnimationConfiguration m_configuration;
    double m_scale = 0;
    double m_opacity = 0;
    double m_rotation = 0;
    TimedAnimation m_spring;
};

class PulseAnimation : public ClockedAnimation
{
    Q_OBJECT

public:
    using ClockedAnimation::ClockedAnimation;
    double scale() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class WaveAnimation : public ClockedAnimation
{
    Q_OBJECT

public:
    using ClockedAnimation::ClockedAnimation;
    double waveOffset() const;
    // The filled area under one sine wave of amplitude h / 6 across `rect`.
    static QPainterPath wave(const QRectF& rect, double offset);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class BounceAnimation : public ClockedAnimation
{
    Q_OBJECT

public:
    using ClockedAnimation::ClockedAnimation;
    // Vertical offset: 0 down to -20 and back every second.
    double offset() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
