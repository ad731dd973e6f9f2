/*
 * Builds two fixed colour sets, each a plain-text colour and a table from token category to
 * colour. Both tables list the same nine categories, so a category added to one belongs in the
 * other as well.
 */
#include "chat_ui/CodeTheme.h"

namespace {

// Components run from 0 to 1, not to 255: the dark theme's green, 0.431, 0.714, 0.533, is about
// 110, 182, 136.
QColor rgb(double r, double g, double b)
{
    return QColor::fromRgbF(float(r), float(g), float(b));
}

} // namespace

CodeTheme CodeTheme::dark()
{
    // Shared by types, calls, properties and dot accesses, which therefore look alike here.
    const QColor green = rgb(0.431, 0.714, 0.533);
    return CodeTheme{rgb(0.84, 0.84, 0.84),
                     {
                         {TokenCategory::Keyword, rgb(0.992, 0.791, 0.45)},
                         {TokenCategory::String, rgb(0.966, 0.517, 0.29)},
                         {TokenCategory::Type, green},
                         {TokenCategory::Call, green},
                         {TokenCategory::Number, rgb(0.559, 0.504, 0.745)},
                         {TokenCategory::Comment, rgb(0.484, 0.483, 0.504)},
                         {TokenCategory::Property, green},
                         {TokenCategory::DotAccess, green},
                         {TokenCategory::Preprocessing, rgb(0.992, 0.791, 0.45)},
                     }};
}

CodeTheme CodeTheme::light()
{
    // Shared by calls, properties and dot accesses; types have a colour of their own, unlike in
    // the dark set.
    const QColor blue = rgb(0.278, 0.415, 0.593);
    return CodeTheme{rgb(0, 0, 0),
                     {
                         {TokenCategory::Keyword, rgb(0.161, 0.259, 0.467)},
                         {TokenCategory::String, rgb(0.875, 0.027, 0)},
                         {TokenCategory::Type, rgb(0.706, 0.27, 0)},
                         {TokenCategory::Call, blue},
                         {TokenCategory::Number, rgb(0.161, 0.259, 0.467)},
                         {TokenCategory::Comment, rgb(0.765, 0.455, 0.11)},
                         {TokenCategory::Property, blue},
                         {TokenCategory::DotAccess, blue},
                         {TokenCategory::Preprocessing, rgb(0.392, 0.391, 0.52)},
                     }};
}
