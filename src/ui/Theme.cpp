/*
 * Derives interface colours from the palette passed in and keeps no state. Some colours are a
 * palette role as it stands, others a text role faded through withAlpha(). The named colours and
 * the field's frame depend on isDark(), so one palette gives a consistent light or dark set.
 */
#include "ui/Theme.h"

#include <QGuiApplication>

namespace Theme {

QPalette applicationPalette()
{
    // Before the application object exists there is no palette to ask, so a default one is
    // returned.
    return qGuiApp ? QGuiApplication::palette() : QPalette();
}

bool isDark(const QPalette& palette)
{
    // Lightness runs from 0 to 255: a window of #202020 has 32 and is dark, one of #f0f0f0 has 240
    // and is light.
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor windowBackground(const QPalette& palette)
{
    return palette.color(QPalette::Window);
}

QColor controlBackground(const QPalette& palette)
{
    return palette.color(QPalette::Base);
}

QColor primaryText(const QPalette& palette)
{
    return palette.color(QPalette::WindowText);
}

QColor secondaryText(const QPalette& palette)
{
    return withAlpha(primaryText(palette), 0.6);
}

QColor separator(const QPalette& palette)
{
    return withAlpha(primaryText(palette), 0.15);
}

QColor placeholderText(const QPalette& palette)
{
    return withAlpha(palette.color(QPalette::Text), 0.55);
}

QPalette fieldPalette(const QPalette& page)
{
    // Only the roles set below are marked as set, so a widget given this palette still inherits
    // the others.
    QPalette field;
    field.setColor(QPalette::PlaceholderText, placeholderText(page));
    // The style draws a field's frame a shade darker than the window colour, which a dark page swallows:
    // there the frame is drawn a third of the way from the field's colour towards its text's, as a light page
    // shows it.
    if (isDark(page)) {
        const QColor base = page.color(QPalette::Base);
        const QColor text = page.color(QPalette::Text);
        // A channel at 0.1 in the field and 0.7 in the text becomes 0.1 + 0.6 / 3 = 0.3.
        const auto mix = [](float from, float to) {
            return from + (to - from) / 3.0F;
        };
        const QColor frame =
            QColor::fromRgbF(mix(base.redF(), text.redF()), mix(base.greenF(), text.greenF()),
                             mix(base.blueF(), text.blueF()));
        // Lightened in advance to make up for the shade the style takes off when it draws the
        // frame.
        field.setColor(QPalette::Window, frame.lighter(140));
    }
    return field;
}

QColor accent(const QPalette& palette)
{
    return palette.color(QPalette::Highlight);
}

QColor named(Named colour, const QPalette& palette)
{
    const bool dark = isDark(palette);
    switch (colour) {
    case Named::Red:
        return dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
    case Named::Orange:
        return dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
    case Named::Yellow:
        return dark ? QColor(255, 214, 10) : QColor(255, 204, 0);
    case Named::Green:
        return dark ? QColor(48, 209, 88) : QColor(52, 199, 89);
    case Named::Blue:
        return dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
    case Named::Purple:
        return dark ? QColor(191, 90, 242) : QColor(175, 82, 222);
    case Named::Gray:
        return dark ? QColor(152, 152, 157) : QColor(142, 142, 147);
    }
    // Reached only by a value outside the enumerators, as each case above returns.
    return primaryText(palette);
}

QColor withAlpha(QColor colour, double opacity)
{
    // The opacity scales the alpha already there: a colour at 0.5 given 0.6 ends at 0.3.
    colour.setAlphaF(float(std::clamp(opacity, 0.0, 1.0) * colour.alphaF()));
    return colour;
}

} // namespace Theme
