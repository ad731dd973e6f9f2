/*
 * Watches the application palette and replaces the placeholder colour where its contrast with the
 * field's background is below minimumContrast. install() puts one filter on the application and
 * corrects the current palette at once; later changes reach apply() through eventFilter().
 * Contrast is the WCAG ratio of luminances, from 1 for equal colours to 21 for black on white.
 */
#include "ui/ReadablePlaceholders.h"

#include "ui/Theme.h"

#include <QApplication>
#include <QEvent>

#include <algorithm>
#include <cmath>

namespace {

// Turns a gamma-encoded sRGB component, 0 to 1, into linear light, which the luminance weights
// need.
double channel(double value)
{
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour)
{
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

// A colour with some transparency as it shows over the background.
QColor over(const QColor& colour, const QColor& background)
{
    // Black at half opacity over white gives 0.5 in each component.
    const double a = colour.alphaF();
    return QColor::fromRgbF(float(a * colour.redF() + (1 - a) * background.redF()),
                            float(a * colour.greenF() + (1 - a) * background.greenF()),
                            float(a * colour.blueF() + (1 - a) * background.blueF()));
}

} // namespace

ReadablePlaceholders::ReadablePlaceholders(QObject* parent)
    : QObject(parent)
{}

void ReadablePlaceholders::install()
{
    auto* app = qApp;
    // The filter is a child of the application, so a second call finds it and adds no other.
    if (!app || app->findChild<ReadablePlaceholders*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    app->installEventFilter(new ReadablePlaceholders(app));
    apply();
}

double ReadablePlaceholders::contrast(const QColor& foreground, const QColor& background)
{
    const double a = luminance(over(foreground, background));
    const double b = luminance(background);
    // Larger over smaller, so light on dark and dark on light rate alike; 0.05 keeps the divisor
    // above zero for black.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QPalette ReadablePlaceholders::corrected(const QPalette& palette)
{
    QPalette result = palette;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor base = palette.color(group, QPalette::Base);
        if (contrast(palette.color(group, QPalette::PlaceholderText), base) >= minimumContrast)
            continue;
        QPalette groupPalette = palette;
        // Makes colour lookups that name no group use the one being corrected.
        groupPalette.setCurrentColorGroup(group);
        result.setColor(group, QPalette::PlaceholderText, Theme::placeholderText(groupPalette));
    }
    return result;
}

void ReadablePlaceholders::apply()
{
    const QPalette current = QApplication::palette();
    const QPalette readable = corrected(current);
    // Without this check each setPalette would set off the next through the event filter.
    if (readable != current)
        QApplication::setPalette(readable);
}

bool ReadablePlaceholders::eventFilter(QObject* watched, QEvent* event)
{
    // Setting the palette sends this event again; the corrected palette is left as it is.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        apply();
    return QObject::eventFilter(watched, event);
}
