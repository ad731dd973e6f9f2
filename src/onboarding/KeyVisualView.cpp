/*
 * Draws an animated key with a caption sliding beneath it, driven by timed steps. Showing the
 * widget builds the steps and starts the timeline, and hiding it stops the timeline. The steps set
 * the pressed flag and the caption, and start tweens that write m_press, m_textOffset and
 * m_textOpacity and ask for a repaint. Painting reads only the current values, so a subclass can
 * replace the steps, the border or what lies behind the key and leave the key drawing as it is.
 */
#include "onboarding/KeyVisualView.h"

#include "onboarding/KeyAnimationTimeline.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {
constexpr double kKeySide = 240;
constexpr double kCornerRadius = 14;
constexpr double kCaptionSpacer = 300;
constexpr double kCaptionGap = 8;
constexpr int kCaptionPixelSize = 22;

// The amount is not clamped: the OutBack spring runs about 10% past its end, and positions follow
// it. mix(0, 4, 1.1) gives 4.4, so the key face dips a little too far before it settles.
double mix(double released, double pressed, double amount)
{
    return released + (pressed - released) * amount;
}

// A rounded rectangle with a soft edge `blur` wide, built from rings of falling opacity (a cheap blur).
void paintSoftRect(QPainter& painter, const QRectF& rect, double radius, const QColor& colour, double blur)
{
    painter.setPen(Qt::NoPen);
    if (blur < 1) {
        painter.setBrush(colour);
        painter.drawRoundedRect(rect, radius, radius);
        return;
    }
    // At blur 6 there are six rings, with grow 3, 2, 1, 0, -1 and -2. The middle lies under all
    // six and the outer edge under one, which makes the fade. Each ring carries a sixth of the
    // opacity.
    const int rings = std::max(2, int(blur));
    QColor ring = colour;
    ring.setAlphaF(colour.alphaF() / rings);
    painter.setBrush(ring);
    for (int i = 0; i < rings; ++i) {
        const double grow = blur / 2 - blur * i / rings;
        painter.drawRoundedRect(rect.adjusted(-grow, -grow, grow, grow), radius + std::max(0.0, grow),
                                radius + std::max(0.0, grow));
    }
}
} // namespace

KeyVisualView::KeyVisualView(Scheduler& scheduler, QWidget* parent)
    : KeyVisualView(scheduler, {tr("Tap"), tr("Talk"), tr("Tap Again")}, QSize(240, 340), parent)
{}

KeyVisualView::KeyVisualView(Scheduler& scheduler, const QStringList& captions, QSize frame, QWidget* parent)
    : QWidget(parent)
    , m_timeline(new KeyAnimationTimeline(scheduler, this))
    , m_captions(captions)
    , m_frame(frame)
    , m_legend(QStringLiteral("fn"))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMinimumSize(frame);
    setAccessibleName(tr("Key animation"));
}

KeyVisualView::~KeyVisualView() = default;

void KeyVisualView::setKeyLegend(const QString& legend)
{
    m_legend = legend;
    update();
}

QString KeyVisualView::caption() const
{
    if (!m_showStepText || m_step < 0 || m_step >= m_captions.size())
        return {};
    return m_captions.at(m_step);
}

void KeyVisualView::startAnimationCycle()
{
    // The steps are built on the first start, when the derived view's table is in place.
    buildCycle();
    m_timeline->start();
}

void KeyVisualView::stopAnimationCycle()
{
    m_timeline->stop();
}

// The number that closes each step is its length: 0.2 + 1.2 + 0.4 + 1.2 + 0.4 + 0.3 + 0.9 + 0.8 +
// 1.0 = 6.4 s. A tween may outlast its step: the first press step lasts 0.2 s but its spring takes
// 0.3 s, so the release starts from wherever the key has got to.
void KeyVisualView::buildCycle()
{
    using Step = KeyAnimationTimeline::Step;
    // Dictation starts on a tap of its keys and ends on the next one: the key goes down and up twice, with
    // the talking in between.
    m_timeline->setSteps({
        Step{[this] {
                 resetForCycle();
                 setPressed(true, 0.2);
             },
             0.2},
        Step{[this] {
                 setPressed(false, 0.2);
                 slideCaptionIn(0.4);
             },
             1.2},
        Step{[this] { slideCaptionOut(0.4); }, 0.4},
        Step{[this] {
                 showCaption(1);
                 slideCaptionIn(0.4);
             },
             1.2},
        Step{[this] { slideCaptionOut(0.4); }, 0.4},
        Step{[this] {
                 showCaption(2);
                 slideCaptionIn(0.4);
                 setPressed(true, 0.2);
             },
             0.3},
        Step{[this] { setPressed(false, 0.2); }, 0.9},
        Step{[this] { slideCaptionOut(0.4); }, 0.8},
        Step{[this] { setShowStepText(false); }, 1.0},
    });
}

void KeyVisualView::resetForCycle()
{
    m_textOffset = 100;
    m_textOpacity = 0;
    m_step = 0;
    m_showStepText = true;
    update();
}

// The flag flips at once, while m_press follows over time. The tween starts from the current
// m_press, so a press or release that interrupts another does not jump. The steps ask for 0.2 s
// and get the 0.3 s minimum.
void KeyVisualView::setPressed(bool pressed, double seconds)
{
    m_pressed = pressed;
    // The key springs: a slight overshoot stands in for the bounce of a real key.
    m_timeline->animate(PressChannel, m_press, pressed ? 1.0 : 0.0, std::max(seconds, 0.3),
                        QEasingCurve::OutBack, [this](double value) {
                            m_press = value;
                            update();
                        });
}

void KeyVisualView::slideCaptionIn(double seconds)
{
    // The start values are copied because the tween overwrites the members as it runs; mixing from
    // the live ones would compound with every tick. From offset 100 and opacity 0, p = 0.5 gives
    // 50 and 0.5.
    const double fromOffset = m_textOffset;
    const double fromOpacity = m_textOpacity;
    m_timeline->animate(TextChannel, 0, 1, seconds, QEasingCurve::OutQuad,
                        [this, fromOffset, fromOpacity](double p) {
                            m_textOffset = mix(fromOffset, 0, p);
                            m_textOpacity = mix(fromOpacity, 1, p);
                            update();
                        });
}

void KeyVisualView::slideCaptionOut(double seconds)
{
    const double fromOffset = m_textOffset;
    const double fromOpacity = m_textOpacity;
    m_timeline->animate(TextChannel, 0, 1, seconds, QEasingCurve::InQuad,
                        [this, fromOffset, fromOpacity](double p) {
                            m_textOffset = mix(fromOffset, -100, p);
                            m_textOpacity = mix(fromOpacity, 0, p);
                            update();
                        });
}

void KeyVisualView::showCaption(int step)
{
    // A slide-out still running would go on writing the offset and undo the reset below. The
    // opacity is not reset: the next slide-in starts from what the slide-out left.
    m_timeline->cancel(TextChannel);
    m_textOffset = 100;
    m_step = step;
    update();
}

void KeyVisualView::setShowStepText(bool show)
{
    m_showStepText = show;
    update();
}

void KeyVisualView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    startAnimationCycle();
}

void KeyVisualView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    stopAnimationCycle();
}

void KeyVisualView::paintBehindKey(QPainter&, const QRectF&) {}

QColor KeyVisualView::borderColor() const
{
    return Theme::withAlpha(Theme::primaryText(palette()), mix(0.1, 0.3, std::clamp(m_press, 0.0, 1.0)));
}

KeyVisualView::BorderShadow KeyVisualView::borderShadow() const
{
    const double held = std::clamp(m_press, 0.0, 1.0);
    return {Theme::withAlpha(Theme::primaryText(palette()), mix(0, 0.15, held)), 3,
            QPointF(0, mix(0, 2, held))};
}

void KeyVisualView::paintBorderShadow(QPainter& painter, const QRectF& outline, double width)
{
    const BorderShadow shadow = borderShadow();
    if (shadow.colour.alpha() == 0)
        return;
    // The blur as rings of growing width, each faint: strongest on the line, fading over `radius` on both
    // sides of it.
    const int rings = std::max(2, int(std::ceil(shadow.radius)));
    QColor ring = shadow.colour;
    ring.setAlphaF(shadow.colour.alphaF() / rings);
    painter.setBrush(Qt::NoBrush);
    for (int i = 1; i <= rings; ++i) {
        // A pen is centred on its path, hence twice the radius. With radius 3 and a border 2 wide,
        // the three rings are 4, 6 and 8 wide, so the widest reaches 3 beyond the border on each
        // side.
        painter.setPen(QPen(ring, width + 2 * shadow.radius * i / rings));
        painter.drawRoundedRect(outline.translated(shadow.offset), kCornerRadius, kCornerRadius);
    }
}

void KeyVisualView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF frame = frameSize();
    // The frame is centred in a larger widget and the key in the frame: a 240 by 340 frame leaves
    // 50 above and below the key.
    const QRectF frameRect(QPointF((width() - frame.width()) / 2, (height() - frame.height()) / 2), frame);
    const QRectF key(frameRect.center() - QPointF(kKeySide / 2, kKeySide / 2), QSizeF(kKeySide, kKeySide));
    paintBehindKey(painter, key);
    paintKey(painter, key);
    if (m_showStepText)
        paintCaption(painter, frameRect);
}

void KeyVisualView::paintKey(QPainter& painter, const QRectF& key)
{
    const QPalette pal = palette();
    const bool dark = Theme::isDark(pal);
    const QColor primary = Theme::primaryText(pal);
    // p keeps the overshoot, so that the base, the face and the ground shadow bounce; pc is held
    // to 0..1 for opacities, blur, border width and the legend's colour.
    const double p = m_press;
    const double pc = std::clamp(p, 0.0, 1.0);

    // Ground shadow.
    paintSoftRect(painter, key.translated(0, mix(8, 1, p)), kCornerRadius,
                  Theme::withAlpha(primary, dark ? 0.4 : 0.3), 6);
    // Key base.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::withAlpha(primary, 0.1));
    painter.drawRoundedRect(key.translated(0, mix(-2, 0, p)), kCornerRadius, kCornerRadius);
    // Key face and its shadow.
    const QRectF face = key.translated(0, mix(0, 4, p));
    paintSoftRect(painter, face.translated(0, mix(4, 1, pc)), kCornerRadius,
                  Theme::withAlpha(primary, mix(0.2, 0.1, pc)), mix(6, 2, pc));
    painter.setBrush(dark ? QColor::fromRgbF(0.2, 0.2, 0.2) : QColor(Qt::white));
    painter.drawRoundedRect(face, kCornerRadius, kCornerRadius);

    // Legends: they stay where they are while the face moves.
    const QColor legend = pc > 0.5 ? Theme::named(Theme::Named::Blue, pal) : Theme::secondaryText(pal);
    QFont font = Fonts::system(12);
    font.setPixelSize(60);
    const double room = kKeySide - 32;
    const double natural = QFontMetricsF(font).horizontalAdvance(m_legend);
    // A legend wider than the 208 px of room shrinks in proportion, down to 14 at the least: 416
    // px at size 60 gives size 30.
    if (natural > room)
        font.setPixelSize(std::max(14, int(60 * room / natural)));
    painter.setFont(font);
    painter.setPen(legend);
    const QRectF legendArea = key.adjusted(16, 12, -16, -12);
    painter.drawText(legendArea, Qt::AlignTop | Qt::AlignRight, m_legend);
    const QSize globe(54, 54);
    // The source rectangle counts the pixmap's own pixels: at a device pixel ratio of 2 it is 108
    // by 108, drawn into 54 by 54 logical pixels.
    painter.drawPixmap(
        QRectF(QPointF(legendArea.left(), legendArea.bottom() - globe.height()), QSizeF(globe)),
        Icons::pixmap(QStringLiteral("globe"), globe, legend, devicePixelRatioF()),
        QRectF(QPointF(0, 0), QSizeF(globe) * devicePixelRatioF()));

    // Border, over the base and the face, with its shadow.
    const QRectF outline = key.adjusted(0.5, 0.5, -0.5, -0.5);
    const double borderWidth = mix(1, 2, pc);
    paintBorderShadow(painter, outline, borderWidth);
    painter.setPen(QPen(borderColor(), borderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(outline, kCornerRadius, kCornerRadius);
}

void KeyVisualView::paintCaption(QPainter& painter, const QRectF& frame)
{
    const QString text = caption();
    if (text.isEmpty() || m_textOpacity <= 0)
        return;
    QFont font = Fonts::system(12);
    font.setPixelSize(kCaptionPixelSize);
    const QFontMetricsF metrics(font);
    const double columnHeight = kCaptionSpacer + kCaptionGap + metrics.height();
    // Spacer, gap and text are centred as one column, though only the text is drawn. In a frame
    // 340 high with a 26 px line, top is 170 - 167 + 308 = 311, which is 21 below the key's lower
    // edge at 290.
    const double top = frame.center().y() - columnHeight / 2 + kCaptionSpacer + kCaptionGap;
    painter.save();
    painter.setOpacity(std::clamp(m_textOpacity, 0.0, 1.0));
    painter.setFont(font);
    painter.setPen(Theme::primaryText(palette()));
    // Starting 100 further left and adding 200 to the width keeps the text's centre at the frame's
    // centre plus m_textOffset.
    const QRectF line(frame.left() - 100 + m_textOffset, top, frame.width() + 200, metrics.height());
    painter.drawText(line, Qt::AlignHCenter | Qt::AlignTop, text);
    painter.restore();
}
