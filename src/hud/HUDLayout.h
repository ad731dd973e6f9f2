/*
 * Gathers the sizes, paddings and fonts that the panel's views share, so that their faces line up.
 */
#pragma once

#include "ui/Fonts.h"

#include <QFont>

// Layout constants of the recording panel, in logical pixels.
struct HUDLayout
{
    static constexpr qreal width = 360;
    static constexpr qreal height = 70;
    static constexpr qreal cornerRadius = 16;
    static constexpr qreal horizontalPadding = 14;
    static constexpr qreal verticalPadding = 8;
    static constexpr qreal spacing = 8;
    static constexpr qreal iconFrameWidth = 34;
    static constexpr qreal iconSize = 17;

    // The fonts are functions because a static QFont would be built before the application object
    // exists.
    static QFont titleFont() { return Fonts::system(14, QFont::DemiBold); }
    static QFont subtitleFont() { return Fonts::system(12.5, QFont::Normal); }
    static QFont statusFont() { return Fonts::system(13.5, QFont::Medium); }
};
