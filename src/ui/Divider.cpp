#include "ui/Divider.h"

#include "ui/PaletteFollower.h"
#include "ui/Theme.h"

#include <QWidget>

namespace Divider {

QWidget* horizontal(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    PaletteFollower::follow(line, [line] {
        line->setStyleSheet(
            QStringLiteral("background-color: %1;").arg(Theme::separator().name(QColor::HexArgb)));
    });
    return line;
}

} // namespace Divider
