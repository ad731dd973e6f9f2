#pragma once

#include "hud/TimedAnimation.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

class HUDAnimationState;
class RecordingStateSource;

// The emblem of the recording panels: one symbol with a gradient sheen, soft glow and shadow over one or two
// thin gradient rings. Its colours turn green while speech is heard.
class HUDAnimatedIcon : public QWidget
{
    Q_OBJECT

public:
    HUDAnimatedIcon(HUDAnimationState* animationState, RecordingStateSource* audioManager, QString icon,
                    qreal size, QWidget* parent = nullptr);

    QString icon() const { return m_icon; }
    qreal iconSize() const { return m_size; }

    // Scale of the whole icon about its centre (hover effects of the panels).
    void setScale(qreal scale);
    qreal scale() const { return m_scale; }

    // How far the colours have moved from neutral (0) to the speech colours (1).
    double speechBlend() const { return m_blend; }

    // The colour rules, independent of any widget.
    static QColor accentColor(bool speechDetected, bool dark);
    static QList<QColor> iconGradientColors(bool speechDetected, bool dark);
    static QList<QColor> ringGradientColors(const QColor& accent);
    static QList<qreal> ringDiameters(const QString& icon, qreal size);
    struct Transition
    {
        double seconds;
        TimedAnimation::Curve curve;
    };
    static Transition colourTransition(bool audioSetupInProgress);

    // The icon drawn for the given speech state into an image of `logicalSize` (the glow reaches beyond the
    // rings, so give it room).
    QImage render(bool speechDetected, const QSize& logicalSize, qreal devicePixelRatio) const;

    // The space the icon takes in its panel's layout: the rings and the symbol.
    QSize sizeHint() const override;
    // Room around that space for the glow and for the hover enlargement, which a panel lays over its
    // neighbours.
    static constexpr int kHaloMargin = 12;
    // Covers `slot` (in the parent's coordinates) and the halo around it. The icon takes no pointer events:
    // the slot's own widget does.
    void placeAround(const QRect& slot);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void speechChanged();
    void invalidate();

    QPointer<HUDAnimationState> m_state;
    QPointer<RecordingStateSource> m_audio;
    QString m_icon;
    qreal m_size;
    qreal m_scale = 1.0;
    double m_blend = 0;
    TimedAnimation m_colourAnimation;
    mutable QImage m_cache[2];
};
