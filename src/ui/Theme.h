#pragma once

#include <QColor>
#include <QPalette>

// Colours of the shared look, taken from the application palette so they follow the desktop's light or dark
// scheme (Qt 6.4 has no colour-scheme hint, so darkness is read from the window colour).
namespace Theme {

// The application's palette; the default for every function below.
QPalette applicationPalette();

bool isDark(const QPalette& palette = applicationPalette());

QColor windowBackground(const QPalette& palette = applicationPalette());
QColor controlBackground(const QPalette& palette = applicationPalette());
QColor primaryText(const QPalette& palette = applicationPalette());
QColor secondaryText(const QPalette& palette = applicationPalette());
QColor separator(const QPalette& palette = applicationPalette());
// The prompt of an empty field: the field's text colour, faded, so it reads on light and dark fields alike.
QColor placeholderText(const QPalette& palette = applicationPalette());
QColor accent(const QPalette& palette = applicationPalette());
// The palette a text field on `page` is given: the faded prompt and, on a dark page, a window colour from
// which the style draws the field's frame where it can be seen. Every other colour comes from the page.
QPalette fieldPalette(const QPalette& page);

// The named system colours, in their light or dark variant.
enum class Named
{
    Red,
    Orange,
    Yellow,
    Green,
    Blue,
    Purple,
    Gray
};
QColor named(Named colour, const QPalette& palette = applicationPalette());

// `colour` at the given opacity (0..1).
QColor withAlpha(QColor colour, double opacity);

} // namespace Theme
