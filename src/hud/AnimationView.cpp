/*
 * Builds the one child widget that plays a given kind of animation and paints every kind. The
 * looping shapes (arc, pulse, wave, bounce) keep no position of their own: a repeating tick asks
 * for a repaint, and paintEvent works the shape out from elapsed(). The typed text, the carousel
 * and the marks instead store their state, which timer or spring callbacks change before calling
 * update(). Being shown is what starts the motion, and a timer id of 0 means that no timer is
 * running.
 */
#include "hud/AnimationView.h"

#include "hud/AnimationMembers.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Spring.h"

#include <QBoxLayout>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <cmath>
#include <numbers>

namespace {
// Seconds between repaint requests of the clocked animations. It sets smoothness only; their speed
// comes from the scheduler's uptime.
constexpr double kFrameInterval = 1.0 / 60.0;

// A symbol drawn at the point size of the configuration.
void drawSymbol(QPainter& painter, const QString& name, const QPointF& centre, qreal size,
                const QColor& colour)
{
    // Rounded up so that a fractional size such as 22.5 asks for a 23 x 23 symbol, which is then
    // drawn into the exact 22.5 square.
    const QSize side(int(std::ceil(size)), int(std::ceil(size)));
    const QPixmap pixmap = Icons::pixmap(name, side, colour, painter.device()->devicePixelRatioF());
    // The source rectangle counts the pixmap's own pixels, not logical ones, so pixmap.size()
    // takes in the whole symbol at any device pixel ratio.
    painter.drawPixmap(QRectF(centre.x() - size / 2, centre.y() - size / 2, size, size), pixmap,
                       QRectF(QPointF(0, 0), QSizeF(pixmap.size())));
}

// A square rounded up to whole pixels: 24 * 1.2 = 28.8 gives 29 x 29.
QSize squareHint(qreal size)
{
    const int side = int(std::ceil(size));
    return {side, side};
}
} // namespace

AnimationView::AnimationView(const AnimationType& type, const AnimationConfiguration& configuration,
                             QWidget* parent)
    : QWidget(parent)
    , m_type(type)
    , m_configuration(configuration)
{
    using Kind = AnimationType::Kind;
    // Success and failure share one class, told apart by the flag. The member is a child of this
    // view, so Qt deletes it with the view.
    switch (type.kind) {
    case Kind::typing:
        m_member = new TypingAnimation(type.text, configuration, this);
        break;
    case Kind::iconCarousel:
        m_member = new IconCarouselAnimation(configuration, this);
        break;
    case Kind::loading:
        m_member = new LoadingAnimation(configuration, this);
        break;
    case Kind::success:
        m_member = new MarkAnimation(false, configuration, this);
        break;
    case Kind::failure:
        m_member = new MarkAnimation(true, configuration, this);
        break;
    case Kind::pulse:
        m_member = new PulseAnimation(configuration, this);
        break;
    case Kind::wave:
        m_member = new WaveAnimation(configuration, this);
        break;
    case Kind::bounce:
        m_member = new BounceAnimation(configuration, this);
        break;
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // With an alignment set, the layout gives the member its size hint and centres it instead of
    // stretching it over the view.
    layout->addWidget(m_member, 0, Qt::AlignCenter);
}

// ClockedAnimation

ClockedAnimation::ClockedAnimation(const AnimationConfiguration& configuration, QWidget* parent)
    : QWidget(parent)
    , m_configuration(configuration)
{}

// The tick's callback uses this object, so a tick still running is cancelled here.
ClockedAnimation::~ClockedAnimation()
{
    if (m_tick != 0)
        Scheduler::shared().cancel(m_tick);
}

// Seconds since the widget was last shown, and 0 whenever no tick is running, so the shapes
// derived from it are at the start of their cycle while hidden.
double ClockedAnimation::elapsed() const
{
    return m_tick != 0 ? Scheduler::shared().uptime() - m_startedAt : 0.0;
}

QSize ClockedAnimation::sizeHint() const
{
    return squareHint(m_configuration.size);
}

void ClockedAnimation::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A further show event while the tick runs must not start a second timer: the first id would
    // be lost and the motion would jump back to its start.
    if (m_tick != 0)
        return;
    m_startedAt = Scheduler::shared().uptime();
    m_tick = Scheduler::shared().every(kFrameInterval, this, [this] { update(); });
}

void ClockedAnimation::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_tick != 0)
        Scheduler::shared().cancel(m_tick);
    // Without this reset the next showEvent would return early and the animation would stay
    // frozen.
    m_tick = 0;
}

// TypingAnimation

TypingAnimation::TypingAnimation(const QString& text, const AnimationConfiguration& configuration,
                                 QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_configuration(configuration)
{}

TypingAnimation::~TypingAnimation()
{
    if (m_timer != 0)
        Scheduler::shared().cancel(m_timer);
}

// Measures the whole text, not the part typed so far, so the layout does not shift as characters
// arrive. An empty text is measured as one space to keep the height of a line.
QSize TypingAnimation::sizeHint() const
{
    const QFontMetrics metrics(Fonts::system(m_configuration.size));
    return metrics.size(Qt::TextSingleLine, m_text.isEmpty() ? QStringLiteral(" ") : m_text);
}

void TypingAnimation::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Appearing again types the text from its first character, after what is already shown.
    if (m_timer != 0)
        Scheduler::shared().cancel(m_timer);
    m_typed = 0;
    // The speed multiplies the interval, so a larger value types more slowly: 1 gives a character
    // every 0.05 s, 2 one every 0.1 s.
    m_timer = Scheduler::shared().every(0.05 * m_configuration.speed, this, [this] { tick(); });
}

void TypingAnimation::tick()
{
    if (m_typed < m_text.size()) {
        // One character as a reader sees it: an emoji or a letter with its accent is never split.
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, m_text);
        // Positions count UTF-16 units. For an "e" with a separate combining accent followed by
        // "a", m_typed goes from 0 to 2 and then to 3.
        graphemes.setPosition(m_typed);
        const qsizetype next = graphemes.toNextBoundary();
        // toNextBoundary gives -1 when it finds no boundary; stepping one unit then keeps the
        // typing moving to its end.
        const qsizetype end = next > m_typed ? next : m_typed + 1;
        m_displayedText.append(QStringView(m_text).mid(m_typed, end - m_typed));
        m_typed = end;
        update();
        return;
    }
    // Reached one tick after the last character, so isTyping() stays true for that extra interval.
    // An empty text ends on its first tick.
    Scheduler::shared().cancel(m_timer);
    m_timer = 0;
}

void TypingAnimation::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(Fonts::system(m_configuration.size));
    painter.setPen(m_configuration.color);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, m_displayedText);
}

// IconCarouselAnimation

IconCarouselAnimation::IconCarouselAnimation(const AnimationConfiguration& configuration, QWidget* parent)
    : QWidget(parent)
    , m_configuration(configuration)
{}

IconCarouselAnimation::~IconCarouselAnimation()
{
    if (m_timer != 0)
        Scheduler::shared().cancel(m_timer);
}

QSize IconCarouselAnimation::sizeHint() const
{
    return squareHint(m_configuration.size * 1.2);
}

void IconCarouselAnimation::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_timer == 0)
        m_timer = Scheduler::shared().every(kInterval, this, [this] { tick(); });
}

void IconCarouselAnimation::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Off screen nothing watches the carousel turn.
    if (m_timer != 0)
        Scheduler::shared().cancel(m_timer);
    // Only the repeating timer is stopped. A swap that tick() has already queued is not cancelled
    // here, nor is the turn under way.
    m_timer = 0;
}

void IconCarouselAnimation::turnTo(double degrees)
{
    const Spring spring(0.5, 0.8);
    // Starting from the current m_turn lets the way back begin at whatever angle the outward turn
    // has reached, without a jump.
    m_turnAnimation.start(m_turn, degrees, spring.settlingTime(), TimedAnimation::spring(spring),
                          [this](double v) {
                              m_turn = v;
                              update();
                          });
}

// Starts a turn towards 360 degrees, then after kSwapDelay moves to the next symbol and turns back
// to 0. With three symbols the index runs 0, 1, 2, 0. m_isAnimating covers only the delay before
// the swap, not the turn back.
void IconCarouselAnimation::tick()
{
    m_isAnimating = true;
    turnTo(360);
    Scheduler::shared().after(kSwapDelay, this, [this] {
        // An empty carousel has no next symbol: the index stays at 0.
        if (!m_configuration.icons.isEmpty())
            m_currentIconIndex = (m_currentIconIndex + 1) % int(m_configuration.icons.size());
        m_isAnimating = false;
        turnTo(0);
    });
}

void IconCarouselAnimation::paintEvent(QPaintEvent*)
{
    // This must come before the clamp below, whose upper bound would be -1 for an empty list.
    if (m_configuration.icons.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre = QRectF(rect()).center();
    const int index = std::clamp(m_currentIconIndex, 0, int(m_configuration.icons.size()) - 1);
    // Only the current symbol is visible; all turn together about the vertical axis.
    painter.translate(centre);
    // Narrowing by the cosine imitates a turn in depth: full width at 0 degrees, half at 60,
    // edge-on at 90 and mirrored at 180. The translations around it keep the centre in place.
    painter.scale(std::cos(m_turn * std::numbers::pi / 180.0), 1.0);
    painter.translate(-centre);
    drawSymbol(painter, m_configuration.icons.at(index).first, centre, m_configuration.size,
               m_configuration.color);
}

// LoadingAnimation

double LoadingAnimation::angle() const
{
    // The whole seconds drop out: 1.25 s gives 0.25 of a turn, or 90 degrees.
    return std::fmod(elapsed(), 1.0) * 360.0;
}

void LoadingAnimation::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = m_configuration.size;
    const QRectF frame(QRectF(rect()).center() - QPointF(s / 2, s / 2), QSizeF(s, s));
    painter.translate(frame.center());
    painter.rotate(angle());
    painter.translate(-frame.center());
    // The pen is 2 wide and centred on its path, so the inset of 1 below keeps the stroke inside
    // the frame. drawArc counts sixteenths of a degree, and a negative span runs clockwise.
    painter.setPen(QPen(m_configuration.color, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    // The arc runs from the outline's start (3 o'clock) clockwise over 0.7 of a turn.
    painter.drawArc(frame.adjusted(1, 1, -1, -1), 0, int(-0.7 * 360 * 16));
}

// MarkAnimation

MarkAnimation::MarkAnimation(bool failure, const AnimationConfiguration& configuration, QWidget* parent)
    : QWidget(parent)
    , m_failure(failure)
    , m_configuration(configuration)
{}

QSize MarkAnimation::sizeHint() const
{
    return squareHint(m_configuration.size * 1.2);
}

void MarkAnimation::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    const Spring spring(0.3, 0.6);
    // One spring value drives scale, opacity and rotation together. Should it pass 1, the mark
    // grows beyond its size for a moment while the opacity is held at 1. The failure mark is
    // upright again at v = 1, after 360 degrees.
    m_spring.start(0.0, 1.0, spring.settlingTime(), TimedAnimation::spring(spring), [this](double v) {
        m_scale = v;
        m_opacity = std::clamp(v, 0.0, 1.0);
        if (m_failure)
            m_rotation = 360.0 * v;
        update();
    });
}

void MarkAnimation::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre = QRectF(rect()).center();
    painter.setOpacity(m_opacity);
    // Rotation and scale apply about the widget's centre because the origin is moved there first
    // and back afterwards.
    painter.translate(centre);
    painter.rotate(m_rotation);
    painter.scale(m_scale, m_scale);
    painter.translate(-centre);
    drawSymbol(painter,
               m_failure ? QStringLiteral("xmark.circle.fill") : QStringLiteral("checkmark.circle.fill"),
               centre, m_configuration.size, m_configuration.color);
}

// PulseAnimation

double PulseAnimation::scale() const
{
    return 1.0 + TimedAnimation::easeInOut()(std::fmod(elapsed(), 1.0));
}

void PulseAnimation::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double scale = this->scale();
    const qreal s = m_configuration.size * scale;
    // The disc fades as it grows: opaque at scale 1, 0.75 at scale 1.25 and invisible at scale 2,
    // which hides the jump back to the starting size.
    painter.setOpacity(std::clamp(2.0 - scale, 0.0, 1.0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_configuration.color);
    painter.drawEllipse(QRectF(rect()).center(), s / 2, s / 2);
}

// WaveAnimation

double WaveAnimation::waveOffset() const
{
    // Runs from 0 up to 1 every two seconds; 0.5 s gives 0.25. An offset of 1 draws the same curve
    // as 0, so the wrap does not show.
    return std::fmod(elapsed(), 2.0) / 2.0;
}

// Samples the curve one unit of x at a time, then closes the area along the bottom edge. As y
// grows downwards, a positive sine lowers the edge: with height 60 and offset 0 it lies at 30 + 10
// = 40 a quarter of the way across. A growing offset moves the wave to the left.
QPainterPath WaveAnimation::wave(const QRectF& rect, double offset)
{
    const double w = rect.width();
    const double h = rect.height();
    const double m = h / 2;
    QPainterPath path(rect.topLeft() + QPointF(0, m));
    for (double x = 0; x <= w; x += 1)
        path.lineTo(
            rect.topLeft() +
            QPointF(x, m + m * std::sin(2 * std::numbers::pi * x / w + 2 * std::numbers::pi * offset) / 3));
    path.lineTo(rect.topLeft() + QPointF(w, h));
    path.lineTo(rect.topLeft() + QPointF(0, h));
    path.closeSubpath();
    return path;
}

void WaveAnimation::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = m_configuration.size;
    const QRectF frame(QRectF(rect()).center() - QPointF(s / 2, s / 2), QSizeF(s, s));
    // Three overlapping waves, each 0.2 of a cycle ahead of the one before, with opacities 1.0,
    // 0.7 and 0.4.
    for (int i = 0; i < 3; ++i) {
        painter.setOpacity(1.0 - 0.3 * i);
        painter.fillPath(wave(frame, waveOffset() + 0.2 * i), m_configuration.color);
    }
}

// BounceAnimation

double BounceAnimation::offset() const
{
    const double t = std::fmod(elapsed(), 1.0);
    // Folds the second into a rise and a fall: t = 0.25 and t = 0.75 both give 0.5, and t = 0.5
    // gives the peak of 1.
    const double half = t < 0.5 ? t / 0.5 : (1.0 - t) / 0.5;
    // Negative because y grows downwards, so the ball moves up from its resting place at the
    // centre.
    return -20.0 * TimedAnimation::easeInOut()(half);
}

void BounceAnimation::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = m_configuration.size;
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_configuration.color);
    painter.drawEllipse(QRectF(rect()).center() + QPointF(0, offset()), s / 2, s / 2);
}
