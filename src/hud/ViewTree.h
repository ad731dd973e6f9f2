#pragma once

class QWidget;

// Searches of a widget tree for its first multi-line text view (QTextEdit or QPlainTextEdit): each widget
// before its children, children in their order, the root itself included.
namespace ViewTree {

// Stores the first text view in `textView` and returns true; false when the tree holds none.
bool findTextView(QWidget* view, QWidget*& textView);
// Repaints the first text view; false when the tree holds none.
bool refreshTextView(QWidget* view);

} // namespace ViewTree
