#pragma once

#include <QEasingCurve>
#include <QStringList>
#include <QWidget>

class KeyAnimationTimeline;
class QPainter;
class Scheduler;

// The tap-to-talk illustration: one large key, tapped, then tapped again, while the captions "Tap", "Talk"
// and "Tap Again" slide through beneath it, in a loop of 6.4 s. The loop runs while the
// view is shown and stops when it is hidden or destroyed. The hands-free illustration derives from it.
class KeyVisualView : public QWidget
{
    Q_OBJECT

public:
    explicit KeyVisualView(Scheduler& scheduler, QWidget* parent = nullptr);
    ~KeyVisualView() override;

    QSize sizeHint() const override { return frameSize(); }
    QSize minimumSizeHint() const override { return frameSize(); }

    // The legend drawn in the key's top corner: "fn", or the name of the key that plays Fn here.
    void setKeyLegend(const QString& legend);
    QString keyLegend() const { return m_legend; }

    bool isPressed() const { return m_pressed; }
    int currentStep() const { return m_step; }
    bool showsCaptionColumn() const { return m_showStepText; }
    // The caption the column holds (empty while there is no column).
    QString caption() const;
    double captionOpacity() const { return m_textOpacity; }
    double captionOffset() const { return m_textOffset; }
    QStringList captions() const { return m_captions; }
    KeyAnimationTimeline& timeline() const { return *m_timeline; }

    void startAnimationCycle();
    void stopAnimationCycle();

protected:
    // The channels of the timeline's tweens.
    enum Channel
    {
        PressChannel,
        TextChannel,
        GlowInChannel,
        GlowPulseChannel
    };

    KeyVisualView(Scheduler& scheduler, const QStringList& captions, QSize frame, QWidget* parent);

    virtual QSize frameSize() const { return m_frame; }
    // Builds the loop; the push-to-talk one by default.
    virtual void buildCycle();
    // Drawn behind the key (the hands-free glow).
    virtual void paintBehindKey(QPainter& painter, const QRectF& key);
    // The border's colour and opacity while the key is as it is now.
    virtual QColor borderColor() const;
    // The soft shadow the border casts: none while the key is up, a faint one falling 2 px down while it is
    // held.
    struct BorderShadow
    {
        QColor colour;
        double radius = 0;
        QPointF offset;
    };
    virtual BorderShadow borderShadow() const;

    void resetForCycle();
    void setPressed(bool pressed, double seconds);
    void slideCaptionIn(double seconds);
    void slideCaptionOut(double seconds);
    void showCaption(int step);
    void setShowStepText(bool show);
    double pressAmount() const { return m_press; }

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    KeyAnimationTimeline* m_timeline = nullptr;

private:
    void paintKey(QPainter& painter, const QRectF& key);
    void paintBorderShadow(QPainter& painter, const QRectF& outline, double width);
    void paintCaption(QPainter& painter, const QRectF& frame);

    QStringList m_captions;
    QSize m_frame;
    QString m_legend;
    bool m_pressed = false;
    double m_press = 0; // 0 released .. 1 pressed, overshooting while it springs
    int m_step = 0;
    bool m_showStepText = false;
    double m_textOpacity = 0;
    double m_textOffset = 100;
};
