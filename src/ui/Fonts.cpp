#include "ui/Fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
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
    // A desktop whose theme names no fixed-pitch font (or names one that is not) would give code and
    // transcripts a proportional font: fontconfig's choice for monospaced text is taken then.
    if (!QFontInfo(font).fixedPitch()) {
        font = QFont(QStringLiteral("monospace"));
        font.setStyleHint(QFont::TypeWriter);
        font.setFixedPitch(true);
    }
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    return font;
}

} // namespace Fonts
