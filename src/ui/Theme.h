#pragma once

#include <QColor>
#include <QPalette>

// Colours of the shared look, taken from the application palette so they follow the desktop's light or dark
// scheme (Qt 6.4 has no colour-scheme hint, so darkness is read from the window colour).
namespace Theme {

bool isDark(const QPalette& palette = {});

QColor windowBackground(const QPalette& palette = {});
QColor controlBackground(const QPalette& palette = {});
QColor primaryText(const QPalette& palette = {});
QColor secondaryText(const QPalette& palette = {});
QColor separator(const QPalette& palette = {});
QColor accent(const QPalette& palette = {});

// The named system colours, in their light or dark variant.
enum class Named { Red, Orange, Yellow, Green, Blue, Purple, Gray };
QColor named(Named colour, const QPalette& palette = {});

// `colour` at the given opacity (0..1).
QColor withAlpha(QColor colour, double opacity);

} // namespace Theme
