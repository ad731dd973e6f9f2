#pragma once

#include <QFont>

namespace Fonts {

// The desktop's interface font at the given size and weight.
QFont system(qreal pointSize, QFont::Weight weight = QFont::Normal);
// A fixed-pitch font for code.
QFont monospaced(qreal pointSize, QFont::Weight weight = QFont::Normal);

} // namespace Fonts
