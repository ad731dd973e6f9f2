/*
 * Lays out and paints the parts that the guide's pages are put together from. PermissionStepLayout
 * puts a page's header and texts in a StepScrollArea and its buttons beneath, so in a low window
 * the texts scroll and the buttons stay. The scroll area works out the height its page needs at
 * the current width and has the outer layout run again when that may have changed.
 * DownloadProgressView reads the WhisperManager afresh for each signal and each paint, and keeps
 * no progress of its own. FloatingArrowView holds a Scheduler timer from its show event to its
 * hide event.
 */
#include "onboarding/OnboardingWidgets.h"

#include "dictation/WhisperManager.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QLabel* symbolLabel(const QString& symbol, int size, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // The label is not on screen yet, so the pixel ratio is taken from its parent; without one it
    // counts as 1.0.
    const qreal ratio = parent ? parent->devicePixelRatioF() : 1.0;
    label->setPixmap(Icons::pixmap(symbol, QSize(size, size), colour, ratio));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Changes a copy of the palette and sets it back. WindowText is the colour a QLabel writes with,
// and setColor without a group sets it for the active, inactive and disabled states alike.
void setSecondary(QLabel* label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::secondaryText(palette));
    label->setPalette(palette);
}

} // namespace

namespace OnboardingText {

// Plain text keeps characters such as "<" from being read as markup. Title, subtitle and headline
// keep the palette's own text colour; body and caption turn secondary, and warning turns red.
QLabel* label(const QString& text, Style style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    switch (style) {
    case Style::title:
        label->setFont(Fonts::system(22, QFont::Bold));
        break;
    case Style::subtitle:
        label->setFont(Fonts::system(16, QFont::Medium));
        break;
    case Style::headline:
        label->setFont(Fonts::system(12, QFont::DemiBold));
        break;
    case Style::body:
        label->setFont(Fonts::system(11));
        setSecondary(label);
        break;
    case Style::caption:
        label->setFont(Fonts::system(9));
        setSecondary(label);
        break;
    case Style::warning: {
        label->setFont(Fonts::system(11));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Theme::named(Theme::Named::Red, palette));
        label->setPalette(palette);
        break;
    }
    }
    return label;
}

QWidget* confirmation(const QString& text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(12);
    layout->addStretch(1);
    layout->addWidget(symbolLabel(QStringLiteral("checkmark.circle.fill"), 20,
                                  Theme::named(Theme::Named::Green, row->palette()), row));
    QLabel* words = label(text, Style::headline, row);
    // Between two stretches a wrapping label could be squeezed onto several lines; without
    // wrapping it asks for the full line, and the stretches keep symbol and words centred
    // together.
    words->setWordWrap(false);
    layout->addWidget(words);
    layout->addStretch(1);
    // The symbol has no text of its own, so the whole row carries the words for screen readers.
    row->setAccessibleName(text);
    return row;
}

} // namespace OnboardingText

StepScrollArea::StepScrollArea(QWidget* page, QWidget* parent)
    : QScrollArea(parent)
{
    // The area takes ownership of the page here. As the page is resizable, its width follows the
    // viewport, and its height does too unless the minimum set by fitPage is larger.
    setWidget(page);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // setWidget switches the page's background filling on, so it can only be switched off after
    // that call. With both off, whatever lies behind the area shows through.
    viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    page->installEventFilter(this);
}

// Asks for the height of the whole page, so scrolling starts only when the outer layout cannot
// give that much. A wrapping page is measured at the viewport's width, or at its own preferred
// width while the viewport has none.
QSize StepScrollArea::sizeHint() const
{
    const QWidget* page = widget();
    if (!page)
        return QScrollArea::sizeHint();
    const int width = viewport()->width() > 0 ? viewport()->width() : page->sizeHint().width();
    const int height = page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
    return {page->sizeHint().width(), height};
}

QSize StepScrollArea::minimumSizeHint() const
{
    // As low as a few lines: the rest scrolls.
    return {QScrollArea::minimumSizeHint().width(), 3 * fontMetrics().height()};
}

// The page is fitted first, so the base class sets up scrolling with the new height. Only a new
// width asks for another layout, since the hint does not depend on the area's height.
void StepScrollArea::resizeEvent(QResizeEvent* event)
{
    fitPage();
    QScrollArea::resizeEvent(event);
    // The height it asks for follows the width.
    if (event->size().width() != event->oldSize().width())
        updateGeometry();
}

// Only watches: the event still goes on to the base class and to the page.
bool StepScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    // A text shown or hidden changes the height the page needs.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        fitPage();
        updateGeometry();
    }
    return QScrollArea::eventFilter(watched, event);
}

// Without this minimum the page would be shrunk to the viewport and never scroll. If the text
// needs 500 pixels and the viewport has 300, the page stays 500 high and 200 of them scroll.
void StepScrollArea::fitPage()
{
    QWidget* page = widget();
    if (!page)
        return;
    const int width = viewport()->width();
    const int height =
        page->hasHeightForWidth() ? page->heightForWidth(width) : page->minimumSizeHint().height();
    // A minimum that already fits is left alone, so repeated calls settle.
    if (page->minimumHeight() != height)
        page->setMinimumHeight(height);
}

// The stretches at both ends centre the page when there is height to spare. When there is not, the
// scroll area gives way first, as its minimum is only a few lines.
PermissionStepLayout::PermissionStepLayout(QWidget* parent)
    : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(sectionSpacing);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);

    // Made without a parent, because the scroll area adopts it below.
    auto* body = new QWidget;
    auto* columns = new QVBoxLayout(body);
    columns->setSpacing(sectionSpacing);
    columns->setContentsMargins(0, 0, 0, 0);
    m_header = new QVBoxLayout;
    m_header->setSpacing(8);
    m_header->setContentsMargins(0, outerPadding, 0, 0);
    columns->addLayout(m_header);

    m_content = new QVBoxLayout;
    m_content->setSpacing(16);
    m_content->setContentsMargins(outerPadding, 0, outerPadding, 0);
    columns->addLayout(m_content);
    // Only the header and the content lie inside the scroll area; the buttons are added to the
    // outer layout so that they remain in sight.
    m_scroll = new StepScrollArea(body, this);
    m_scroll->setObjectName(QStringLiteral("stepScroll"));
    outer->addWidget(m_scroll);

    outer->addSpacing(sectionSpacing);

    m_buttons = new QVBoxLayout;
    m_buttons->setSpacing(16);
    m_buttons->setContentsMargins(0, 0, 0, outerPadding);
    outer->addLayout(m_buttons);
    outer->addStretch(1);
}

StepHeader::StepHeader(int step, int total, const QString& title, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(8);
    m_step = new QLabel(this);
    m_step->setObjectName(QStringLiteral("stepCounter"));
    m_step->setAlignment(Qt::AlignCenter);
    m_step->setFont(Fonts::system(13));
    setSecondary(m_step);
    layout->addWidget(m_step);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("stepTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_title->setFont(Fonts::system(24, QFont::Bold));
    layout->addWidget(m_title);
    // Called last because it writes into m_step, which has to exist by then. It also keeps the
    // wording of the counter in one place: step 3 of 6 reads "Step 3 of 6".
    setStep(step, total);
}

void StepHeader::setStep(int step, int total)
{
    m_step->setText(tr("Step %1 of %2").arg(step).arg(total));
}

void StepHeader::setTitle(const QString& title)
{
    m_title->setText(title);
}

QString StepHeader::stepText() const
{
    return m_step->text();
}

QString StepHeader::title() const
{
    return m_title->text();
}

PermissionIcon::PermissionIcon(const QString& symbol, QWidget* parent)
    : QWidget(parent)
    , m_symbol(symbol)
{
    setFixedSize(diameter, diameter);
}

void PermissionIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor blue = Theme::named(Theme::Named::Blue, palette());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::withAlpha(blue, 0.1));
    painter.drawEllipse(QRectF(0, 0, diameter, diameter));
    // Fetched at each paint, so the glyph follows a change of palette or a move to a screen with
    // another pixel ratio.
    const QPixmap glyph = Icons::pixmap(m_symbol, QSize(symbolSize, symbolSize), blue, devicePixelRatioF());
    // Dividing by 2.0 keeps the half pixel when the difference between circle and symbol is odd.
    const QPointF corner((diameter - symbolSize) / 2.0, (diameter - symbolSize) / 2.0);
    painter.drawPixmap(corner, glyph);
}

// The attribute makes styles draw the focus frame as they do after the Tab key; focus given from
// code would otherwise show no frame in many styles. It is set first, so the control is already
// marked when it gets the focus.
void giveKeyboardTo(QWidget* control)
{
    if (QWidget* window = control->window())
        window->setAttribute(Qt::WA_KeyboardFocusChange);
    control->setFocus(Qt::OtherFocusReason);
}

// Hands back two things: the column, and through `rows` the layout to add rows to. The layout
// belongs to the column, so the pointer is good only as long as the column lives.
QWidget* benefitColumn(QVBoxLayout*& rows, QWidget* parent)
{
    auto* column = new QWidget(parent);
    column->setObjectName(QStringLiteral("benefitColumn"));
    rows = new QVBoxLayout(column);
    rows->setSpacing(16);
    rows->setContentsMargins(0, 8, 0, 8);
    return column;
}

// The form of the row is chosen from its text. Anything containing "Press" with a capital P
// becomes the key instruction, so rewording such a text can switch the form; a lower-case "press"
// stays ordinary text.
PermissionBenefitRow::PermissionBenefitRow(const QString& icon, const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_text(text)
    , m_keyInstruction(text.contains(QStringLiteral("Press"), Qt::CaseSensitive))
{
    auto* row = new QHBoxLayout(this);
    // Packed to the left: in a centred column of rows the symbols line up.
    row->setContentsMargins(20, 0, 20, 0);
    const QColor blue = Theme::named(Theme::Named::Blue, palette());
    auto* symbol = symbolLabel(icon, 16, blue, this);
    symbol->setFixedWidth(24);
    row->addWidget(symbol);
    // The layout puts its own spacing between symbol and text as well, so only the difference is
    // added: with a spacing of 6 the spacer is 6 and the gap 12.
    row->addSpacing(12 - row->spacing());
    // The given text is not shown in this form. Fixed words stand on both sides of the globe
    // symbol, and shownText returns them in one piece.
    if (m_keyInstruction) {
        auto* find = new QLabel(tr("Find 'Press"), this);
        row->addWidget(find);
        row->addSpacing(4 - row->spacing());
        auto* globe = symbolLabel(QStringLiteral("globe"), 14, Theme::primaryText(palette()), this);
        globe->setObjectName(QStringLiteral("globeSymbol"));
        row->addWidget(globe);
        row->addSpacing(4 - row->spacing());
        row->addWidget(new QLabel(tr("key to'"), this));
    } else {
        auto* label = new QLabel(text, this);
        label->setObjectName(QStringLiteral("benefitText"));
        label->setTextFormat(Qt::PlainText);
        // A long row wraps in a narrow window rather than widening the page past it.
        label->setWordWrap(true);
        row->addWidget(label, 1);
    }
    // The fixed words do not stretch, so the spare width has to go behind them; the wrapping text
    // already takes it itself.
    row->addStretch(m_keyInstruction ? 1 : 0);
    setAccessibleName(shownText());
}

// The 24 and 12 repeat the symbol width and the gap set in the constructor and have to change with
// them. A text 200 pixels long gives 20 + 24 + 12 + 200 + 20 + 1 = 277.
int PermissionBenefitRow::oneLineWidth() const
{
    const auto* label = findChild<QLabel*>(QStringLiteral("benefitText"));
    // The key instruction has no such label. The base class is asked here because this class's own
    // sizeHint calls back into this method and would never end.
    if (!label)
        return QWidget::sizeHint().width();
    const QMargins margins = layout()->contentsMargins();
    // Symbol, the room after it, the text, and a pixel for rounding.
    return margins.left() + 24 + 12 + label->fontMetrics().horizontalAdvance(label->text()) +
           margins.right() + 1;
}

QSize PermissionBenefitRow::sizeHint() const
{
    // A wrapping text would hint a narrow width; a row placed by alignment asks for its text on one line.
    const int width = oneLineWidth();
    return QSize(width, hasHeightForWidth() ? heightForWidth(width) : QWidget::sizeHint().height());
}

QString PermissionBenefitRow::shownText() const
{
    if (m_keyInstruction)
        return tr("Find 'Press globe key to'");
    return m_text;
}

DownloadProgressView::DownloadProgressView(WhisperManager& whisperManager, QWidget* parent)
    : QWidget(parent)
    , m_whisper(whisperManager)
{
    setAccessibleName(tr("Speech model download"));
    // The bar takes the band at the top; the words go under it.
    auto* layout = new QVBoxLayout(this);
    // The bar is painted from 4 pixels below the top and is barHeight high, so this margin leaves
    // another 4 between the bar and the words.
    layout->setContentsMargins(sidePadding, barHeight + 8, sidePadding, 4);
    m_text = OnboardingText::label(QString(), OnboardingText::Style::caption, this);
    m_text->setObjectName(QStringLiteral("downloadText"));
    layout->addWidget(m_text);
    connect(&m_whisper, &WhisperManager::isDownloadingChanged, this, &DownloadProgressView::follow);
    connect(&m_whisper, &WhisperManager::downloadProgressChanged, this, &DownloadProgressView::follow);
    // Sets the first state, so a download already running when the view is made shows at once, and
    // otherwise the view starts hidden.
    follow();
}

void DownloadProgressView::follow()
{
    // Hidden, the bar takes no room in the page's layout.
    setVisible(m_whisper.isDownloading());
    if (m_whisper.isDownloading())
        m_text->setText(tr("Downloading the speech model: %1").arg(m_whisper.downloadProgressText()));
    setAccessibleDescription(m_text->text());
    // The bar is painted rather than made of widgets, so new progress needs a repaint of its own.
    update();
}

// NaN compares false with everything, so the test for a negative number would miss it.
bool DownloadProgressView::isIndeterminate(double reported)
{
    return std::isnan(reported) || reported < 0;
}

// Brings a report into 0..1 for drawing: 0.4 stays 0.4, 1.2 becomes 1.0, and -1 or NaN becomes
// 0.0.
double DownloadProgressView::shownProgress(double reported)
{
    if (isIndeterminate(reported))
        return 0.0;
    return std::min(reported, 1.0);
}

// Keeps the track's left edge and height and scales the width: a track 200 wide at 0.25 gives a
// fill 50 wide.
QRectF DownloadProgressView::fillGeometry(const QRectF& track, double reported)
{
    QRectF fill = track;
    fill.setWidth(track.width() * shownProgress(reported));
    return fill;
}

bool DownloadProgressView::isIndeterminate() const
{
    return isIndeterminate(m_whisper.downloadProgress());
}

double DownloadProgressView::shownProgress() const
{
    return shownProgress(m_whisper.downloadProgress());
}

QRectF DownloadProgressView::trackRect() const
{
    // A view narrower than its two paddings gets a track of width 0, not a negative one.
    const double width = std::max(0, this->width() - 2 * sidePadding);
    return {double(sidePadding), 4.0, width, double(barHeight)};
}

QRectF DownloadProgressView::fillRect() const
{
    return fillGeometry(trackRect(), m_whisper.downloadProgress());
}

void DownloadProgressView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintBar(painter, trackRect(), m_whisper.downloadProgress(), palette());
}

// Draws the track first and then either the glow or the fill over it; at exactly 0 the track
// stands alone. The painter is saved and restored, so the lowered opacity does not reach what the
// caller draws next.
void DownloadProgressView::paintBar(QPainter& painter, const QRectF& track, double reported,
                                    const QPalette& palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double radius = barHeight / 2.0;
    painter.setBrush(Theme::withAlpha(Theme::named(Theme::Named::Gray, palette), 0.2));
    painter.drawRoundedRect(track, radius, radius);

    const auto gradientAlong = [&](const QRectF& span) {
        QLinearGradient gradient(span.topLeft(), span.topRight());
        gradient.setColorAt(0, Theme::named(Theme::Named::Yellow, palette));
        gradient.setColorAt(1, Theme::named(Theme::Named::Blue, palette));
        return gradient;
    };
    if (isIndeterminate(reported)) {
        // The size is unknown: the whole bar glows faintly instead of claiming a fraction.
        painter.setOpacity(0.35);
        painter.setBrush(gradientAlong(track));
        painter.drawRoundedRect(track, radius, radius);
    } else if (const QRectF fill = fillGeometry(track, reported); fill.width() > 0) {
        // The fill's own colours run from yellow to blue, however far it has come.
        painter.setBrush(gradientAlong(fill));
        // A fill narrower than its two rounded ends gets a smaller horizontal radius: with a
        // radius of 3, a fill 2 wide uses 1.
        painter.drawRoundedRect(fill, std::min(radius, fill.width() / 2), radius);
    }
    painter.restore();
}

StepInstructionView::StepInstructionView(int number, const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_number(number)
{
    setMaximumWidth(maximumRowWidth);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* badge = new QLabel(QString::number(number), this);
    badge->setObjectName(QStringLiteral("instructionNumber"));
    badge->setFixedSize(24, 24);
    badge->setAlignment(Qt::AlignCenter);
    badge->setFont(Fonts::system(11, QFont::Bold));
    // Half of the badge's 24 pixels as corner radius makes it a circle. The theme colour goes into
    // the style sheet by its name, as "#rrggbb".
    badge->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; border-radius: 12px; }")
                             .arg(Theme::named(Theme::Named::Blue, palette()).name()));
    row->addWidget(badge);
    m_text = new QLabel(text, this);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setFont(Fonts::system(12));
    setSecondary(m_text);
    row->addWidget(m_text, 1);
    // The number is filled in before the text, so a "%1" or "%2" inside the text is not taken for
    // a place to fill.
    setAccessibleName(QStringLiteral("%1. %2").arg(number).arg(text));
}

QString StepInstructionView::text() const
{
    return m_text->text();
}

FloatingArrowView::FloatingArrowView(Scheduler& scheduler, QWidget* parent)
    : QWidget(parent)
    , m_scheduler(scheduler)
{
    setFixedSize(sizeHint());
    setAccessibleName(tr("Arrow pointing down"));
}

// When the base class destructor hides the widget, this class's hideEvent is no longer called, so
// the timer has to be cancelled here. The scheduler must therefore outlive the arrow.
FloatingArrowView::~FloatingArrowView()
{
    stop();
}

void FloatingArrowView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // An m_timer of 0 means that none runs. A second show event without a hide between them must
    // not start another timer, whose predecessor could then no longer be cancelled.
    if (m_timer != 0)
        return;
    m_startedAt = m_scheduler.uptime();
    m_offsetY = 0;
    m_timer = m_scheduler.every(1.0 / 30.0, this, [this] { tick(); });
}

void FloatingArrowView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    stop();
}

// May be called again when nothing runs, as happens when a hidden arrow is destroyed.
void FloatingArrowView::stop()
{
    if (m_timer != 0)
        m_scheduler.cancel(m_timer);
    m_timer = 0;
}

void FloatingArrowView::tick()
{
    // Down over one period, back up over the next, eased in and out each way.
    const double elapsed = m_scheduler.uptime() - m_startedAt;
    // The position comes from the time passed, not from a count of ticks, so late ticks do not
    // slow the movement. With a period of 1 second, 3.25 seconds give a cycle of 1.25 and a way of
    // 0.75, on the way up; easing turns that into 0.875 of the travel.
    const double cycle = std::fmod(elapsed, 2 * period);
    const double way = cycle < period ? cycle / period : 2.0 - cycle / period;
    m_offsetY = travel * QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(way);
    update();
}

void FloatingArrowView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(0.8);
    const QColor blue = Theme::named(Theme::Named::Blue, palette());
    const QPixmap arrow =
        Icons::pixmap(QStringLiteral("arrow.down"), QSize(arrowSize, arrowSize), blue, devicePixelRatioF());
    painter.drawPixmap(QPointF(0, m_offsetY), arrow);
}
