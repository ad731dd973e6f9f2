/*
 * Draws an on/off switch and places it in a settings row behind an optional icon and a title. The
 * checked state lives in the switch's button base class alone: painting and isOn read it, a click
 * changes it and is passed on as the row's own toggled signal, and setOn changes it silently.
 */
#include "settings/ToggleRow.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>

ToggleSwitch::ToggleSwitch(QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At 38 by 22 the track is 36 by 20 with radius 10, and the knob is 16 wide with its left edge
    // at 19 when on and 3 when off.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    const QColor on = Theme::named(Theme::Named::Blue, palette());
    const QColor off = Theme::withAlpha(Theme::primaryText(palette()), 0.2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? on : off);
    if (!isEnabled())
        painter.setOpacity(0.5);
    painter.drawRoundedRect(track, radius, radius);
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

ToggleRow::ToggleRow(const QString& symbol, const QString& title, bool on, QWidget* parent)
    : QWidget(parent)
    , m_switch(new ToggleSwitch(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 8, 4, 8);
    if (!symbol.isEmpty()) {
        auto* icon = new QLabel(this);
        icon->setFixedWidth(20);
        icon->setAlignment(Qt::AlignCenter);
        icon->setPixmap(
            Icons::pixmap(symbol, QSize(16, 16), Theme::secondaryText(palette()), devicePixelRatioF()));
        layout->addWidget(icon);
    }
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    label->setText(title);
    layout->addWidget(label);
    layout->addStretch(1);
    layout->addWidget(m_switch);
    // Set before the connection below, so the initial state is not reported as a change.
    m_switch->setChecked(on);
    m_switch->setAccessibleName(title);
    connect(m_switch, &QAbstractButton::toggled, this, &ToggleRow::toggled);
}

bool ToggleRow::isOn() const
{
    return m_switch->isChecked();
}

void ToggleRow::setOn(bool on)
{
    // Blocks the switch's toggled signal until the function returns, so an owner that passes its
    // stored value in does not get it back as a user's change.
    const QSignalBlocker block(m_switch);
    m_switch->setChecked(on);
    m_switch->update();
}
