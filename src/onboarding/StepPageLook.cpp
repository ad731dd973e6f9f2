/*
 * Builds the shared layouts and ready-styled widgets from which a set-up page is assembled. A page
 * starts with pageLayout(), whose result is passed to contentLayout() and then buttonLayout();
 * both append to it, so the order of the calls is the order on screen. The widget helpers take a
 * parent that owns the result, but leave placing it in a layout to the caller.
 */
#include "onboarding/StepPageLook.h"

#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace StepPageLook {

namespace {
// Makes a font measured in pixels: setPixelSize() overrides the 12 points passed to
// Fonts::system(), which supplies the family and weight.
QFont pixelFont(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font = Fonts::system(12, weight);
    font.setPixelSize(pixels);
    return font;
}

void useSecondaryColour(QLabel* label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::secondaryText(palette));
    label->setPalette(palette);
}
} // namespace

QVBoxLayout* pageLayout(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    page->setMinimumHeight(600);
    return layout;
}

QVBoxLayout* contentLayout(QVBoxLayout* page)
{
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(40, 0, 40, 0);
    layout->setSpacing(24);
    // Adding the layout to the page's hands over its ownership, so it is created without a parent.
    page->addLayout(layout);
    return layout;
}

QVBoxLayout* buttonLayout(QVBoxLayout* page)
{
    // The stretch takes up the spare height and pushes the buttons to the bottom. Anything added
    // to the page after this call lands below them.
    page->addStretch(1);
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 40);
    layout->setSpacing(16);
    page->addLayout(layout);
    return layout;
}

// A given colour name changes the symbol only; the circle keeps its blue tint. The parent must not
// be null, since its pixel ratio and palette are read here.
QLabel* iconBadge(const QString& symbol, QWidget* parent, const QString& colourName, int symbolSize)
{
    auto* badge = new QLabel(parent);
    const qreal ratio = parent->devicePixelRatioF();
    const QColor blue = Theme::named(Theme::Named::Blue, parent->palette());
    const QColor colour = colourName.isEmpty() ? blue : QColor(colourName);
    // The pixmap is sized in device pixels but painted in logical ones: at a ratio of 2 it holds
    // 200 x 200 pixels, while the drawing below still works in a 100 x 100 square.
    QPixmap pixmap(QSize(100, 100) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::withAlpha(blue, 0.1));
    painter.drawEllipse(QRectF(0, 0, 100, 100));
    // Centres the symbol: a size of 40 leaves (100 - 40) / 2 = 30 px on each side.
    const double offset = (100 - symbolSize) / 2.0;
    // The target rectangle is in logical pixels and the source rectangle in the pixmap's own: at a
    // ratio of 2, 80 x 80 source pixels fill a 40 x 40 place, which keeps the symbol sharp.
    painter.drawPixmap(QRectF(offset, offset, symbolSize, symbolSize),
                       Icons::pixmap(symbol, QSize(symbolSize, symbolSize), colour, ratio),
                       QRectF(0, 0, symbolSize * ratio, symbolSize * ratio));
    painter.end();
    badge->setPixmap(pixmap);
    badge->setFixedSize(100, 100);
    badge->setContentsMargins(0, 0, 0, 0);
    return badge;
}

QLabel* subtitle(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(pixelFont(22, QFont::Medium));
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

QLabel* bodyText(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(pixelFont(14));
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    // A wrapping label placed by alignment would shrink to its one-line hint; a fixed measure keeps it whole.
    label->setFixedWidth(400);
    useSecondaryColour(label);
    return label;
}

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(pixelFont(11));
    label->setAlignment(Qt::AlignHCenter);
    useSecondaryColour(label);
    return label;
}

// Equal stretches at both ends centre the icon and label as one group. The label starts empty; the
// caller fills it through `text`, or passes null when it has no use for it.
QWidget* instructionRow(const QString& symbol, QLabel** text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->setSpacing(12);
    layout->addStretch(1);
    auto* icon = new QLabel(row);
    icon->setPixmap(Icons::pixmap(symbol, QSize(16, 16), Theme::named(Theme::Named::Blue, parent->palette()),
                                  parent->devicePixelRatioF()));
    icon->setFixedWidth(24);
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto* label = new QLabel(row);
    label->setFont(pixelFont(14));
    // Keeps a line's height, plus 4 px, for the label while it is still empty, so the row does not
    // grow when its text arrives.
    label->setMinimumHeight(QFontMetrics(label->font()).height() + 4);
    layout->addWidget(label, 0);
    layout->addStretch(1);
    if (text)
        *text = label;
    return row;
}

} // namespace StepPageLook
