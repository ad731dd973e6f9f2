/*
 * Builds the labels, symbols and header rows of the settings pages and paints their cards. A
 * label's text colour is set through its style sheet, either fixed or worked out by a function of
 * the palette; in the second case a small child object of the label stands for the subscription to
 * palette changes. Both forms of setTextColour() remove that child first, so a label obeys one
 * colour at a time.
 */
#include "settings/SettingsStyle.h"

#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/PaletteFollower.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

SettingsCard::SettingsCard(double opacity, int radius, QWidget* parent)
    : QFrame(parent)
    , m_opacity(opacity)
    , m_radius(radius)
{}

void SettingsCard::setFillOpacity(double opacity)
{
    m_opacity = opacity;
    update();
}

// QFrame's own painting is not called, so a frame shape set on a card would not be drawn.
void SettingsCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::withAlpha(Theme::secondaryText(palette()), m_opacity));
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

namespace SettingsStyle {

QFont font(TextStyle style)
{
    switch (style) {
    case TextStyle::title:
        return Fonts::system(20, QFont::Bold);
    case TextStyle::headline:
        return Fonts::system(13, QFont::DemiBold);
    case TextStyle::subheadline:
        return Fonts::system(11);
    case TextStyle::body:
        return Fonts::system(12);
    case TextStyle::caption:
        return Fonts::system(10);
    }
    // Reached only by a value that is none of the enumerators; it gets the body font.
    return Fonts::system(12);
}

// The alpha is written as an integer from 0 to 255, as Qt style sheets accept it: opaque black
// gives "rgba(0, 0, 0, 255)".
QString css(const QColor& colour)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

namespace {

const QString followedColourName = QStringLiteral("followedTextColour");

void applyTextColour(QLabel* label, const QColor& colour)
{
    // A style sheet, as a palette colour is lost when an ancestor's style sheet repolishes the label.
    const QString sheet = QStringLiteral("color: %1;").arg(css(colour));
    // Setting a style sheet restyles the label, so an unchanged one is left alone. The sheet is
    // replaced as a whole: other rules set on the same label would be lost.
    if (label->styleSheet() != sheet)
        label->setStyleSheet(sheet);
}

// The colour a label followed until now gives way to the one it is given.
void stopFollowing(QLabel* label)
{
    // A label that follows nothing has no such child, and deleting the null pointer does nothing.
    delete label->findChild<QObject*>(followedColourName, Qt::FindDirectChildrenOnly);
}

} // namespace

void setTextColour(QLabel* label, const QColor& colour)
{
    // Without this, the next palette change would overwrite the fixed colour.
    stopFollowing(label);
    applyTextColour(label, colour);
}

void setTextColour(QLabel* label, QColor (*colour)(const QPalette& palette))
{
    stopFollowing(label);
    // The subscription hangs on this child and not on the label itself, so it can be ended by
    // deleting the child, and it goes with the label at the latest.
    auto* follower = new QObject(label);
    follower->setObjectName(followedColourName);
    PaletteFollower::follow(follower,
                            [label, colour] { applyTextColour(label, colour(Theme::applicationPalette())); });
}

QLabel* label(const QString& text, TextStyle style, QWidget* parent, bool secondary)
{
    auto* label = new QLabel(parent);
    // Names, addresses and other outside texts appear literally, even when they contain something
    // that looks like markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font(style));
    if (secondary)
        setTextColour(label, &Theme::secondaryText);
    return label;
}

QLabel* colouredLabel(const QString& text, TextStyle style, const QColor& colour, QWidget* parent)
{
    QLabel* result = label(text, style, parent);
    setTextColour(result, colour);
    return result;
}

QLabel* symbol(const QString& name, int size, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(
        Icons::pixmap(name, QSize(size, size), colour, parent ? parent->devicePixelRatioF() : 1.0));
    // One point is left free on each side of the symbol: size 12 gives a label of 14 by 14.
    label->setFixedSize(size + 2, size + 2);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QWidget* headerRow(const QString& symbolName, Theme::Named colour, const QString& title, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(symbol(symbolName, 12, Theme::named(colour, row->palette()), row));
    layout->addWidget(label(title, TextStyle::subheadline, row, true));
    // The stretch keeps symbol and title together at the left.
    layout->addStretch(1);
    return row;
}

} // namespace SettingsStyle
