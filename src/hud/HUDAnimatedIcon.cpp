/*
 * Draws an icon with glowing rings around it and cross-fades its colours when speech starts or
 * stops. Ring angles, gradient phase, glow and breathing come from a shared animation state, whose
 * change signals drop two cached images, one neutral and one for speech. The next paint renders
 * both again in layers: blurred rings, then the symbol with its shadow and glow. Speech changes
 * and the outer scale leave the cache alone, because painting applies them as opacity and as a
 * transform.
 */
#include "hud/HUDAnimatedIcon.h"

#include "hud/HUDAnimationState.h"
#include "hud/RecordingStateSource.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QLinearGradient>
#include <QMatrix4x4>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const QString kTwoRingSymbol = QStringLiteral("character.cursor.ibeam");

// Gaussian blur approximated by three box blurs, on a premultiplied image.
void boxBlurPass(QImage& image, int radius, bool horizontal)
{
    if (radius <= 0)
        return;
    const int w = image.width();
    const int h = image.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    // The window needs original values, but results are written back in place, so each row or
    // column is copied here first.
    std::vector<QRgb> line(static_cast<size_t>(length));
    auto* bits = reinterpret_cast<QRgb*>(image.bits());
    // Rows are stepped in pixels, which holds only for formats of 32 bits per pixel.
    const qsizetype stride = image.bytesPerLine() / 4;
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> QRgb& {
            return horizontal ? bits[l * stride + i] : bits[i * stride + l];
        };
        for (int i = 0; i < length; ++i)
            line[size_t(i)] = at(i);
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](int i, int sign) {
            // Positions outside the image count as transparent, yet the divisor stays the full
            // window. With radius 1, the first pixel of a fully opaque row becomes 2 * 255 / 3 =
            // 170, so shapes soften at the image border too.
            if (i < 0 || i >= length)
                return;
            const QRgb p = line[size_t(i)];
            sum[0] += sign * qAlpha(p);
            sum[1] += sign * qRed(p);
            sum[2] += sign * qGreen(p);
            sum[3] += sign * qBlue(p);
        };
        // Fills the window for pixel 0. From there each step drops one pixel and takes in one, so
        // the cost per pixel does not grow with the radius.
        for (int i = -radius; i <= radius; ++i)
            add(i, 1);
        const int window = 2 * radius + 1;
        for (int i = 0; i < length; ++i) {
            // Alpha is averaged and truncated like the colours, so no colour channel can exceed
            // alpha and the result stays valid premultiplied data.
            at(i) = qRgba(sum[1] / window, sum[2] / window, sum[3] / window, sum[0] / window);
            add(i - radius, -1);
            add(i + radius + 1, 1);
        }
    }
}

// Sigma is in device pixels. A sigma of 3 gives sqrt(37) / 2 = 3.04, so radius 3 and a window of 7
// pixels. Below half a pixel the image is left as it is.
void blur(QImage& image, qreal sigma)
{
    if (sigma < 0.5)
        return;
    // Box sizes of a three-pass approximation of a Gaussian with this standard deviation.
    const int radius = std::max(1, int(std::lround(std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0) / 2.0)));
    // A box blur is separable, so a horizontal and a vertical pass together cover a square window.
    for (int pass = 0; pass < 3; ++pass) {
        boxBlurPass(image, radius, true);
        boxBlurPass(image, radius, false);
    }
}

// A blur "radius" of the original design is treated as twice the Gaussian's standard deviation.
qreal sigmaFor(qreal radius, qreal dpr)
{
    // The blur walks raw pixels, so the logical radius is scaled by the device pixel ratio: radius
    // 3 at ratio 2 gives sigma 3.
    return radius * dpr / 2.0;
}

// A new QImage has undefined contents, so it is cleared before anything is blended onto it.
// Copying the pixel ratio lets painters on the result use the same logical coordinates as on the
// source.
QImage blankLike(const QImage& image)
{
    QImage result(image.size(), QImage::Format_ARGB32_Premultiplied);
    result.setDevicePixelRatio(image.devicePixelRatio());
    result.fill(Qt::transparent);
    return result;
}

// SourceIn keeps the alpha of the shape and replaces its colour, so only the coverage of the input
// matters. The input itself is not changed.
QImage coloured(const QImage& shape, const QColor& colour)
{
    QImage result = shape.copy();
    QPainter p(&result);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRectF(QPointF(0, 0), result.deviceIndependentSize()), colour);
    return result;
}

// The shadow of `shape`; with `fadeRadius`, it fades out towards that distance from the centre so that a
// wide glow ends softly inside the widget instead of at its edge.
void drawShadow(QPainter& painter, const QImage& shape, const QColor& colour, qreal radius,
                qreal fadeRadius = 0)
{
    // Only the shadow is painted here; callers draw the shape afterwards so that it lies on top.
    QImage shadow = coloured(shape, colour);
    blur(shadow, sigmaFor(radius, shape.devicePixelRatio()));
    if (fadeRadius > 0) {
        const QSizeF size = shadow.deviceIndependentSize();
        QRadialGradient fade(QPointF(size.width() / 2, size.height() / 2), fadeRadius);
        fade.setColorAt(0.0, Qt::black);
        // Full strength holds up to half of the fade radius, then falls to nothing at the radius
        // itself. DestinationIn multiplies the shadow by this alpha and ignores the black.
        fade.setColorAt(0.5, Qt::black);
        fade.setColorAt(1.0, Qt::transparent);
        QPainter p(&shadow);
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.fillRect(QRectF(QPointF(0, 0), size), fade);
    }
    painter.drawImage(QPointF(0, 0), shadow);
}

// Start and end are fractions of the bounds and may lie outside 0 to 1, which moves part of the
// colour range off the shape. Colours are spaced evenly: five land at 0, 0.25, 0.5, 0.75 and 1. A
// single colour is placed at 0 to avoid dividing by zero.
QLinearGradient gradient(const QRectF& bounds, QPointF startUnit, QPointF endUnit,
                         const QList<QColor>& colours)
{
    auto point = [&](QPointF u) {
        return QPointF(bounds.left() + u.x() * bounds.width(), bounds.top() + u.y() * bounds.height());
    };
    QLinearGradient g(point(startUnit), point(endUnit));
    for (qsizetype i = 0; i < colours.size(); ++i)
        g.setColorAt(colours.size() == 1 ? 0.0 : double(i) / double(colours.size() - 1), colours[i]);
    return g;
}

// The symbol's shape filled with a gradient.
QImage symbolFilled(const QImage& symbolMask, const QLinearGradient& fill, qreal opacity = 1.0)
{
    QImage result = symbolMask.copy();
    QPainter p(&result);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.setOpacity(opacity);
    p.fillRect(QRectF(QPointF(0, 0), result.deviceIndependentSize()), fill);
    return result;
}

// Takes the list by value, so the caller's list keeps its order; render() uses it again for the
// glow.
QList<QColor> reversed(QList<QColor> list)
{
    std::reverse(list.begin(), list.end());
    return list;
}

} // namespace

HUDAnimatedIcon::HUDAnimatedIcon(HUDAnimationState* animationState, RecordingStateSource* audioManager,
                                 QString icon, qreal size, QWidget* parent)
    : QWidget(parent)
    , m_state(animationState)
    , m_audio(audioManager)
    , m_icon(std::move(icon))
    , m_size(size)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Starts at the end of the fade that matches the current state, so an icon created during
    // speech is not seen changing colour.
    m_blend = m_audio && m_audio->isSpeechDetected() ? 1.0 : 0.0;
    if (m_audio)
        connect(m_audio, &RecordingStateSource::isSpeechDetectedChanged, this,
                &HUDAnimatedIcon::speechChanged);
    if (m_state) {
        // Each of these values is baked into the cached images, so a change to one has to discard
        // them. The loop works because the signals share one member pointer type.
        for (auto signal : {&HUDAnimationState::glowIntensityChanged, &HUDAnimationState::wavePhaseChanged,
                            &HUDAnimationState::breatheScaleChanged, &HUDAnimationState::ringRotationChanged,
                            &HUDAnimationState::ringRotation2Changed, &HUDAnimationState::ringAxis1Changed,
                            &HUDAnimationState::ringAxis2Changed})
            connect(m_state, signal, this, &HUDAnimatedIcon::invalidate);
    }
}

QColor HUDAnimatedIcon::accentColor(bool speechDetected, bool dark)
{
    if (speechDetected)
        return QColor::fromRgbF(0.2f, 0.85f, 0.4f);
    return dark ? QColor(Qt::white) : QColor::fromRgbF(0.6f, 0.6f, 0.6f);
}

QList<QColor> HUDAnimatedIcon::iconGradientColors(bool speechDetected, bool dark)
{
    const QColor base =
        speechDetected ? accentColor(true, dark) : (dark ? QColor(Qt::white) : QColor(Qt::black));
    return {Theme::withAlpha(base, 0.7), base, Theme::withAlpha(base, 0.7)};
}

QList<QColor> HUDAnimatedIcon::ringGradientColors(const QColor& accent)
{
    QList<QColor> stops;
    for (double opacity : {0.2, 0.8, 1.0, 0.8, 0.2})
        stops.append(Theme::withAlpha(accent, opacity));
    return stops;
}

// The number of entries also tells render() how many rings to draw and which axes to use. The list
// must not be empty, since sizeHint() dereferences its largest element. Size 20 gives two rings of
// 40 for the special symbol, otherwise one of 32.
QList<qreal> HUDAnimatedIcon::ringDiameters(const QString& icon, qreal size)
{
    if (icon == kTwoRingSymbol)
        return {2.0 * size, 2.0 * size};
    return {1.6 * size};
}

HUDAnimatedIcon::Transition HUDAnimatedIcon::colourTransition(bool audioSetupInProgress)
{
    if (audioSetupInProgress)
        return {0.05, TimedAnimation::linear()};
    return {0.2, TimedAnimation::easeInOut()};
}

void HUDAnimatedIcon::setScale(qreal scale)
{
    if (qFuzzyCompare(m_scale, scale))
        return;
    m_scale = scale;
    // A repaint is enough, because the scale is applied when the cached images are drawn.
    update();
}

QSize HUDAnimatedIcon::sizeHint() const
{
    const QList<qreal> rings = ringDiameters(m_icon, m_size);
    // Rounded up so that a ring is not cut: size 24 with one ring is 38.4 wide and asks for 39.
    // The glow is not counted; placeAround() adds room for it.
    const int side = int(std::ceil(std::max(m_size, *std::max_element(rings.begin(), rings.end()))));
    return {side, side};
}

void HUDAnimatedIcon::placeAround(const QRect& slot)
{
    // The widget reaches beyond its slot by the halo margin, so it must let mouse events through
    // to whatever it overlaps.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(slot.adjusted(-kHaloMargin, -kHaloMargin, kHaloMargin, kHaloMargin));
}

void HUDAnimatedIcon::speechChanged()
{
    const bool speech = m_audio && m_audio->isSpeechDetected();
    const Transition transition = colourTransition(m_audio && m_audio->isAudioSetupInProgress());
    // Starts from the present blend rather than from 0 or 1, so speech that flips during a fade
    // turns back without a jump.
    m_colourAnimation.start(m_blend, speech ? 1.0 : 0.0, transition.seconds, transition.curve,
                            [this](double v) {
                                m_blend = v;
                                update();
                            });
}

void HUDAnimatedIcon::invalidate()
{
    m_cache[0] = {};
    m_cache[1] = {};
    update();
}

void HUDAnimatedIcon::changeEvent(QEvent* event)
{
    // The renderings take their colours from the palette, so a theme change makes both of them
    // stale.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        invalidate();
    QWidget::changeEvent(event);
}

// Builds one complete frame for either the neutral or the speech colours. Without an animation
// state it falls back to resting values: phase 0, glow 1.5, no breathing and no rotation.
QImage HUDAnimatedIcon::render(bool speech, const QSize& logicalSize, qreal dpr) const
{
    const bool dark = Theme::isDark(palette());
    const qreal phi = m_state ? m_state->wavePhase() : 0.0;
    const qreal g = m_state ? m_state->glowIntensity() : 1.5;
    const qreal breathe = m_state ? m_state->breatheScale() : 1.0;
    const bool setup = m_audio && m_audio->isAudioSetupInProgress();
    const QColor accent = accentColor(speech, dark);
    const QList<QColor> iconColours = iconGradientColors(speech, dark);
    // These drive the gradient end points as the phase advances. At phase 0 they are 0 and 1.2, so
    // the ring gradient runs from (0, 1.2) to (1.2, 0) in unit coordinates, from bottom left to
    // top right and slightly past the bounds.
    const qreal s1 = 1.2 * std::sin(phi);
    const qreal c1 = 1.2 * std::cos(phi);

    QImage canvas(logicalSize * dpr, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(dpr);
    canvas.fill(Qt::transparent);
    const QPointF centre(logicalSize.width() / 2.0, logicalSize.height() / 2.0);

    // Rings, back to front.
    const QList<qreal> diameters = ringDiameters(m_icon, m_size);
    for (qsizetype i = 0; i < diameters.size(); ++i) {
        const qreal d = diameters[i];
        const QRectF bounds(centre.x() - d / 2, centre.y() - d / 2, d, d);
        QImage ring = blankLike(canvas);
        {
            // The inner block ends this painter before blur() works on the pixels directly.
            QPainter p(&ring);
            p.setRenderHint(QPainter::Antialiasing);
            QPen pen(QBrush(gradient(bounds, QPointF(s1, c1), QPointF(c1, s1), ringGradientColors(accent))),
                     0.6, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
            pen.setMiterLimit(10);
            p.setPen(pen);
            p.drawEllipse(bounds);
        }
        blur(ring, sigmaFor(3 * g, dpr));
        QImage layer = blankLike(canvas);
        {
            QPainter p(&layer);
            drawShadow(p, ring, Theme::withAlpha(accent, 0.8), 8 * g,
                       std::min(logicalSize.width(), logicalSize.height()) / 2.0 + 2);
            p.drawImage(QPointF(0, 0), ring);
        }
        // Turned in three dimensions about the ring's axis; at the resting angle of 0 this is the identity.
        const bool twoRings = diameters.size() == 2;
        const QVector3D axis = !twoRings ? QVector3D(0, 1, 0)
                               : i == 0  ? (m_state ? m_state->ringAxis1() : QVector3D(0, 1, 0))
                                         : (m_state ? m_state->ringAxis2() : QVector3D(1, 0, 0));
        // During audio setup the rings turn faster, the first at three times and the second at
        // four times the angle of the state.
        const double angle = (i == 0 ? (m_state ? m_state->ringRotation() : 0.0)
                                     : (m_state ? m_state->ringRotation2() : 0.0)) *
                             (setup ? (i == 0 ? 3 : 4) : 1);
        QPainter p(&canvas);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (std::fmod(angle, 360.0) != 0.0) {
            QMatrix4x4 turn;
            turn.rotate(float(angle), axis);
            // The viewing distance grows with the diameter, about 133 for a ring of 40, so the
            // perspective looks the same at every size.
            QTransform t = turn.toTransform(d / 0.3);
            // Rotation acts about the origin, so the centre is moved there first and back
            // afterwards. Painter transforms apply to points in reverse order of the calls.
            p.translate(centre);
            p.setTransform(t, true);
            p.translate(-centre);
        }
        p.drawImage(QPointF(0, 0), layer);
    }

    // The symbol layer.
    const QRectF symbolRect(centre.x() - m_size / 2, centre.y() - m_size / 2, m_size, m_size);
    // Only the alpha of this mask is used later; the black is replaced by each fill. The source
    // rectangle is in pixmap pixels, so an icon of 24 at ratio 2 is read from 48 by 48.
    QImage mask = blankLike(canvas);
    {
        QPainter p(&mask);
        p.drawPixmap(symbolRect, Icons::pixmap(m_icon, symbolRect.size().toSize(), Qt::black, dpr),
                     QRectF(QPointF(0, 0), QSizeF(symbolRect.size() * dpr)));
    }
    QImage symbol = coloured(mask, Theme::primaryText(palette()));
    {
        // The sheen: two gradients masked by the symbol.
        QPainter p(&symbol);
        p.drawImage(QPointF(0, 0),
                    symbolFilled(mask, gradient(symbolRect, QPointF(0, s1), QPointF(1, c1), iconColours)));
        p.drawImage(QPointF(0, 0),
                    symbolFilled(mask,
                                 gradient(symbolRect, QPointF(s1, 0), QPointF(c1, 1), reversed(iconColours)),
                                 0.9));
    }
    QImage layer = blankLike(canvas);
    {
        QPainter p(&layer);
        // At the resting glow of 1.5 this radius is 37.5, wider than many icons, so the fade ends
        // it at half the shorter side.
        drawShadow(p, symbol, Theme::withAlpha(accent, 0.9), 25 * g,
                   std::min(logicalSize.width(), logicalSize.height()) / 2.0);
        p.drawImage(QPointF(0, 0), symbol);
        for (const auto& [from, to] :
             {std::pair{QPointF(s1, c1), QPointF(c1, s1)}, std::pair{QPointF(c1, s1), QPointF(s1, c1)}}) {
            QImage glow = symbolFilled(mask, gradient(symbolRect, from, to, iconColours));
            blur(glow, sigmaFor(5 * g, dpr));
            p.setOpacity(0.8);
            p.drawImage(QPointF(0, 0), glow);
            p.setOpacity(1.0);
        }
    }
    QPainter p(&canvas);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(centre);
    // Breathing scales the symbol with its shadow and glow about the centre; the rings are already
    // on the canvas and keep their size.
    p.scale(breathe, breathe);
    p.translate(-centre);
    p.drawImage(QPointF(0, 0), layer);
    return canvas;
}

void HUDAnimatedIcon::paintEvent(QPaintEvent*)
{
    const qreal dpr = devicePixelRatioF();
    for (int i = 0; i < 2; ++i) {
        // Images are rebuilt only after invalidate(), a resize or a move to a screen with another
        // pixel ratio. Index 1 is the speech version. Both are kept ready, so a fade needs no
        // rendering of its own.
        if (m_cache[i].isNull() || m_cache[i].deviceIndependentSize().toSize() != size() ||
            m_cache[i].devicePixelRatio() != dpr)
            m_cache[i] = render(i == 1, size(), dpr);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.scale(m_scale, m_scale);
    painter.translate(-centre);
    // The colour change is a cross-fade between the neutral and the speech rendering.
    if (m_blend < 1.0) {
        painter.setOpacity(1.0 - m_blend);
        painter.drawImage(QPointF(0, 0), m_cache[0]);
    }
    if (m_blend > 0.0) {
        painter.setOpacity(m_blend);
        painter.drawImage(QPointF(0, 0), m_cache[1]);
    }
}
