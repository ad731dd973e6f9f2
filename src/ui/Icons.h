#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

// Monochrome symbols by name ("mic.fill", "checkmark.circle.fill", ...), drawn from bundled SVG files and
// recoloured. An unknown name gives a visible placeholder (a dashed square), never an empty image.
namespace Icons {

bool has(const QString& name);
// The symbol at the given logical size and device pixel ratio, in `colour` (the palette's text colour when
// invalid).
QPixmap pixmap(const QString& name, const QSize& size, const QColor& colour = {}, qreal devicePixelRatio = 1.0);
// The symbol as an icon with normal and disabled modes coloured from the palette.
QIcon symbol(const QString& name, const QColor& colour = {});

} // namespace Icons
