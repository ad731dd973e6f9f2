/*
 * Paints a settings row by hand: the title is the button's own text, while icon, value and chevron
 * are kept beside it. sizeHint() reserves the space that paintEvent() lays out, so the two have to
 * change together.
 */
#include "settings/SettingsRow.h"

#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QPainter>

SettingsRow::SettingsRow(const QString& icon, const QString& title, const QString& value, bool hasDisclosure,
                         std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(icon)
    , m_value(value)
    , m_hasDisclosure(hasDisclosure)
{
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(value);
    // Without an action the row is for display only: the keyboard focus passes it by and no click
    // handler is connected.
    setFocusPolicy(action ? Qt::StrongFocus : Qt::NoFocus);
    if (action)
        connect(this, &QAbstractButton::clicked, this, [action] { action(); });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString SettingsRow::value() const
{
    return m_value;
}

void SettingsRow::setValue(const QString& value)
{
    m_value = value;
    // The value is painted and not part of the button's text, so assistive tools learn of it only
    // through this description.
    setAccessibleDescription(value);
    update();
}

QSize SettingsRow::sizeHint() const
{
    // Of the 80, the side insets take 8, the icon 28 and the chevron 16, which leaves 28 between
    // title and value. The 16 in the height are the insets of 8 above and below.
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text() + m_value) + 80, metrics.height() + 16};
}

void SettingsRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor secondary = Theme::secondaryText(palette());
    // The area shrinks as parts are drawn, so the order matters: the icon moves its left edge
    // before the title, the chevron its right edge before the value. In a row 300 wide with both,
    // the title starts at x 32 and the value ends at x 279.
    QRect area = rect().adjusted(4, 8, -4, -8);
    if (!m_icon.isEmpty()) {
        const QRect iconRect(area.left(), area.center().y() - 8, 20, 16);
        painter.drawPixmap(iconRect.left() + 2, iconRect.top(),
                           Icons::pixmap(m_icon, QSize(16, 16), secondary, devicePixelRatioF()));
        area.setLeft(area.left() + 28);
    }
    painter.setPen(Theme::primaryText(palette()));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, text());
    if (m_hasDisclosure) {
        const QRect chevron(area.right() - 10, area.center().y() - 5, 10, 10);
        painter.drawPixmap(chevron, Icons::pixmap(QStringLiteral("chevron.right"), chevron.size(), secondary,
                                                  devicePixelRatioF()));
        area.setRight(area.right() - 16);
    }
    if (!m_value.isEmpty()) {
        painter.setPen(secondary);
        painter.drawText(area, Qt::AlignRight | Qt::AlignVCenter, m_value);
    }
}
