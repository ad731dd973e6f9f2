#pragma once

#include <QAccessibleWidget>

class QLabel;

// Screen readers read a label's text through the Text interface, which Qt's own label accessible lacks:
// a selectable label (message text, code) shows its plain text there and keeps its accessible name.
class SelectableTextAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit SelectableTextAccessible(QLabel* label);

    // Makes every label that is selectable by mouse or keyboard use this accessible; once, at start-up.
    static void install();

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text kind) const override;
    QAccessible::State state() const override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    QLabel* label() const;
    QString plainText() const;
};
