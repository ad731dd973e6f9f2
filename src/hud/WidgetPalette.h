#pragma once

#include <QPalette>
#include <QWidget>

// The palette a widget draws with, marked as fully set: Theme treats a palette with nothing set as "use the
// application's", which an inherited widget palette would otherwise look like.
inline QPalette widgetPalette(const QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setResolveMask(~QPalette::ResolveMask(0));
    return palette;
}
