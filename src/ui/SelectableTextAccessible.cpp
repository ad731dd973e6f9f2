/*
 * Gives selectable labels a text interface for assistive tools. The factory picks the labels, and
 * the object it makes answers text queries from the label's plain text and selection calls from
 * the label itself. Nothing is cached, so each query sees the current text. Caret placement,
 * character geometry, scrolling and attributes get fixed, neutral answers.
 */
#include "ui/SelectableTextAccessible.h"

#include <QLabel>
#include <QTextDocument>

namespace {

// Null tells Qt to go on to its other factories, so labels without selectable text and other
// widgets keep their usual accessible.
QAccessibleInterface* selectableLabels(const QString&, QObject* object)
{
    auto* label = qobject_cast<QLabel*>(object);
    if (!label ||
        !(label->textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)))
        return nullptr;
    return new SelectableTextAccessible(label);
}

} // namespace

SelectableTextAccessible::SelectableTextAccessible(QLabel* label)
    : QAccessibleWidget(label, QAccessible::StaticText)
{}

void SelectableTextAccessible::install()
{
    QAccessible::installFactory(selectableLabels);
}

QLabel* SelectableTextAccessible::label() const
{
    return static_cast<QLabel*>(widget());
}

// Text that is plain, or that AutoText does not take for rich, is returned untouched. Otherwise
// the markup is dropped: "<b>Hi</b> you" gives "Hi you", 6 characters. Offsets in the text
// interface count these characters, not those of the markup.
QString SelectableTextAccessible::plainText() const
{
    const QString text = label()->text();
    if (label()->textFormat() == Qt::PlainText ||
        (label()->textFormat() == Qt::AutoText && !Qt::mightBeRichText(text)))
        return text;
    QTextDocument document;
    document.setHtml(text);
    // The line break after the last block is layout, not text.
    QString plain = document.toPlainText();
    while (!plain.isEmpty() && plain.back().isSpace())
        plain.chop(1);
    return plain;
}

void* SelectableTextAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The cast must come before the pointer turns into void*, because the text interface is a
    // second base class with its own address inside the object.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString SelectableTextAccessible::text(QAccessible::Text kind) const
{
    const QString own = QAccessibleWidget::text(kind);
    // A name from the base class wins; the label's text stands in only when that is empty.
    if (kind == QAccessible::Name && own.isEmpty())
        return plainText();
    return own;
}

QAccessible::State SelectableTextAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.selectableText = true;
    return state;
}

// A label has at most one selection, index 0; another index, or no selection, reads as 0 to 0. The
// end is one past the last character: "world" marked in "hello world" gives 6 and 11.
void SelectableTextAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || !label()->hasSelectedText())
        return;
    *startOffset = label()->selectionStart();
    *endOffset = *startOffset + int(label()->selectedText().size());
}

int SelectableTextAccessible::selectionCount() const
{
    return label()->hasSelectedText() ? 1 : 0;
}

// With room for one selection, adding one replaces the current one.
void SelectableTextAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void SelectableTextAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        label()->setSelection(0, 0);
}

void SelectableTextAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    // QLabel takes a start and a length, so a range given backwards, 9 to 4, becomes start 4 and
    // length 5.
    if (selectionIndex == 0)
        label()->setSelection(qMin(startOffset, endOffset), qAbs(endOffset - startOffset));
}

int SelectableTextAccessible::cursorPosition() const
{
    return label()->hasSelectedText() ? label()->selectionStart() : 0;
}

void SelectableTextAccessible::setCursorPosition(int) {}

QString SelectableTextAccessible::text(int startOffset, int endOffset) const
{
    const QString text = plainText();
    // A negative or too large end means the end of the text. The end is fixed first because it
    // then bounds the start: on 5 characters, 2 to -1 gives the last three.
    if (endOffset < 0 || endOffset > text.size())
        endOffset = int(text.size());
    startOffset = qBound(0, startOffset, endOffset);
    return text.mid(startOffset, endOffset - startOffset);
}

int SelectableTextAccessible::characterCount() const
{
    return int(plainText().size());
}

QRect SelectableTextAccessible::characterRect(int) const
{
    return {};
}

int SelectableTextAccessible::offsetAtPoint(const QPoint&) const
{
    return -1;
}

void SelectableTextAccessible::scrollToSubstring(int, int) {}

QString SelectableTextAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = offset;
    return {};
}
