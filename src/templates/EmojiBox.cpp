/*
 * Draws one emoji centred in a rounded, tinted box and acts as a button while picking is enabled.
 * The emoji is the button's own text, and m_pickingEnabled decides the cursor, focus, tool tip and
 * whether a click counts.
 */
#include "templates/EmojiBox.h"

#include "ui/Theme.h"

#include <QPainter>
#include <QPainterPath>

EmojiBox::EmojiBox(QWidget* parent)
    : QAbstractButton(parent)
{
    setFixedSize(50, 50);
    QFont font(QStringLiteral("Noto Color Emoji"));
    font.setPixelSize(32);
    setFont(font);
    setFocusPolicy(Qt::StrongFocus);
    // Sets the cursor, accessible name and tool tip that belong to the default state.
    setPickingEnabled(true);
}

void EmojiBox::setEmoji(const QString& emoji)
{
    setText(emoji);
    setToolTip(m_pickingEnabled ? tr("Choose an emoji") : QString());
    update();
}

void EmojiBox::setPickingEnabled(bool enabled)
{
    m_pickingEnabled = enabled;
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
    setAccessibleName(enabled ? tr("Choose Emoji") : tr("Template Emoji"));
    setToolTip(enabled ? tr("Choose an emoji") : QString());
}

bool EmojiBox::hitButton(const QPoint& pos) const
{
    // QAbstractButton asks this before it accepts a mouse press, so a refused position gives no
    // clicked signal.
    return m_pickingEnabled && QAbstractButton::hitButton(pos);
}

void EmojiBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 8, 8);
    // The tint doubles while the button is held down.
    QColor fill = Theme::withAlpha(Theme::named(Theme::Named::Blue, palette()), isDown() ? 0.2 : 0.1);
    painter.fillPath(box, fill);
    if (hasFocus() && m_pickingEnabled) {
        painter.setPen(QPen(Theme::withAlpha(Theme::accent(palette()), 0.8), 1.5));
        painter.drawPath(box);
    }
    painter.setFont(font());
    painter.setPen(Theme::primaryText(palette()));
    painter.drawText(rect(), Qt::AlignCenter, text());
}
