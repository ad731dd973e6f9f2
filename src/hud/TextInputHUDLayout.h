#pragma once

#include <QtGlobal>

// Layout constants of the text-input panel and of the selected-text card above it, in logical pixels.
struct TextInputHUDLayout
{
    static constexpr qreal width = 428;
    static constexpr qreal height = 82;
    static constexpr qreal cornerRadius = 18;
    static constexpr qreal horizontalPadding = 16;
    static constexpr qreal verticalPadding = 10;
    static constexpr qreal spacing = 10;
};
