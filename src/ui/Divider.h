#pragma once

class QWidget;

// The hairline between parts of a page: the separator colour of the current scheme, so it stays faint in
// light and dark alike and follows a switch between them. A plain frame line would take the text colour,
// near black in light and bright white in dark.
namespace Divider {

QWidget* horizontal(QWidget* parent);
QWidget* vertical(QWidget* parent);

} // namespace Divider
