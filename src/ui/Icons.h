#pragma once

#include <QColor>
#include <QFont>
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
QPixmap pixmap(const QString& name, const QSize& size, const QColor& colour = {},
               qreal devicePixelRatio = 1.0);
// The symbol as an icon with normal and disabled modes coloured from the palette.
QIcon symbol(const QString& name, const QColor& colour = {});
// An emoji drawn whole by the colour emoji font as a square icon, at the size it is shown and only once it
// is: as text in an ordinary font, a joined sequence ("🏃‍♂️") falls apart when the text font has a glyph
// of its own for one of its parts.
QIcon emoji(const QString& emoji);
// The font that draws emoji at the given pixel size.
QFont emojiFont(int pixelSize);

} // namespace Icons
