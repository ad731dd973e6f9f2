#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cmath>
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

// The contrast ratio of two colours, from their relative luminances.
inline double contrast(const QColor& a, const QColor& b)
{
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    const auto luminance = [&channel](const QColor& colour) {
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
               0.0722 * channel(colour.blueF());
    };
    const double x = luminance(a);
    const double y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// How far a widget's text stands out from what is behind it, as its window shows it: the contrast of the
// drawn pixel farthest from the most common one.
inline double textContrast(QWidget* widget)
{
    QWidget* window = widget->window();
    const QImage image = window->grab(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size())).toImage();
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb background = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(background))
            background = it.key();
    double strongest = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        strongest = std::max(strongest, contrast(QColor(it.key()), QColor(background)));
    return strongest;
}

// How far a thin line stands out from the page beside it, as its window shows it: the strongest contrast
// across the line's thickness, at its middle, against the pixel 3 px before it (after it at the window's
// top or left edge).
inline double lineContrast(QWidget* line)
{
    QWidget* window = line->window();
    const QImage image = window->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const QRect rect(line->mapTo(window, QPoint(0, 0)), line->size());
    const bool upright = rect.height() > rect.width();
    // Along the line's thickness, from `first` to `last` (logical pixels), at its middle.
    const auto pixel = [&](int across) {
        return upright ? image.pixelColor(int(across * ratio), int(rect.center().y() * ratio))
                       : image.pixelColor(int(rect.center().x() * ratio), int(across * ratio));
    };
    const int first = upright ? rect.left() : rect.top();
    const int last = upright ? rect.right() : rect.bottom();
    const QColor behind = pixel(first >= 3 ? first - 3 : last + 3);
    double strongest = 1;
    for (int across = first; across <= last; ++across)
        strongest = std::max(strongest, contrast(pixel(across), behind));
    return strongest;
}

} // namespace DrawnColour
