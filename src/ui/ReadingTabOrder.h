#pragma once

#include <QList>

class QWidget;

// Puts the Tab stops under a widget in the order a person reads them: each widget before its children,
// children in the order of their layout (top to bottom, left to right), then any child outside a layout.
// Qt's own order is the order the widgets were made in, and a widget made after its window was put together
// goes to the end of the window's order, behind everything else: rows added later would be reached last.
// The first stop keeps its place in the window's order; the others follow it, so Tab goes on from the last
// one to whatever came after the first before. A widget that is no stop now is left where it is: call
// apply() again when one becomes a stop. Separate windows (popups) under the widget keep their own order.
class ReadingTabOrder
{
public:
    static QList<QWidget*> stops(QWidget* root);
    static void apply(QWidget* root);
};
