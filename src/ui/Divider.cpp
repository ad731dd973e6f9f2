/*
 * Builds one-pixel lines as plain widgets filled by a style sheet; both directions share one
 * helper and differ only in the side they fix.
 */
#include "ui/Divider.h"

#include "ui/PaletteFollower.h"
#include "ui/Theme.h"

#include <QWidget>

namespace Divider {

namespace {

QWidget* line(QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setAttribute(Qt::WA_StyledBackground);
    // Runs now and again after each palette change, until the widget is destroyed.
    PaletteFollower::follow(widget, [widget] {
        widget->setStyleSheet(
            QStringLiteral("background-color: %1;").arg(Theme::separator().name(QColor::HexArgb)));
    });
    return widget;
}

} // namespace

QWidget* horizontal(QWidget* parent)
{
    QWidget* divider = line(parent);
    divider->setFixedHeight(1);
    return divider;
}

QWidget* vertical(QWidget* parent)
{
    QWidget* divider = line(parent);
    divider->setFixedWidth(1);
    return divider;
}

} // namespace Divider
