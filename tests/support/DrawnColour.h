#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

// The colour a widget's text is drawn in, read from its pixels: the most saturated pixel, whatever the
// antialiasing blends into the background. A palette colour that a style sheet draws over shows here.
namespace DrawnColour {

inline QColor strongest(QWidget* widget)
{
    const QImage image = widget->grab().toImage();
    QColor best;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (!best.isValid() ||
                pixel.hsvSaturation() * pixel.value() > best.hsvSaturation() * best.value())
                best = pixel;
        }
    }
    return best;
}

// True when the strongest drawn pixel has the hue of `expected` (within 15 degrees).
inline bool hasHueOf(QWidget* widget, const QColor& expected)
{
    const QColor drawn = strongest(widget);
    if (!drawn.isValid() || drawn.hsvHue() < 0 || drawn.hsvSaturation() < 80)
        return false;
    const int difference = std::abs(drawn.hsvHue() - expected.hsvHue());
    return std::min(difference, 360 - difference) <= 15;
}

} // namespace DrawnColour
