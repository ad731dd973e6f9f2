#include "ui/Fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace Fonts {

QFont system(qreal pointSize, QFont::Weight weight)
{
    QFont font = qGuiApp ? QGuiApplication::font() : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    return font;
}

QFont monospaced(qreal pointSize, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    return font;
}

} // namespace Fonts
