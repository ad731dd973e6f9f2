/*
 * Finds a text view by recursive descent and schedules its repaint, with a null root treated as an
 * empty tree.
 */
#include "hud/ViewTree.h"

#include <QPlainTextEdit>
#include <QTextEdit>

namespace {
bool isTextView(QWidget* widget)
{
    return qobject_cast<QTextEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget);
}
} // namespace

namespace ViewTree {

bool findTextView(QWidget* view, QWidget*& textView)
{
    if (!view)
        return false;
    if (isTextView(view)) {
        textView = view;
        return true;
    }
    // QObject::findChild looks at all direct children before descending; this walk goes depth first.
    for (QObject* child : view->children()) {
        if (auto* widget = qobject_cast<QWidget*>(child); widget && findTextView(widget, textView))
            return true;
    }
    return false;
}

bool refreshTextView(QWidget* view)
{
    QWidget* textView = nullptr;
    if (!findTextView(view, textView))
        return false;
    // Both kinds of text view draw their text on the viewport, a child widget, so updating only
    // the outer widget would leave the text as it was.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(textView))
        area->viewport()->update();
    textView->update();
    return true;
}

} // namespace ViewTree
