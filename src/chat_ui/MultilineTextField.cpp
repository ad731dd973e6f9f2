#include "chat_ui/MultilineTextField.h"

#include "log/Log.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

TALVO_LOGGING_CATEGORY(lcTextInput, "TextInputView")

MultilineTextField::MultilineTextField(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setBackgroundVisible(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    QFont font = this->font();
    font.setPixelSize(14);
    setFont(font);
    // The text sits 2 px in from the sides and 8 px in from the top and bottom, with no padding of its own.
    // The text area reaches one pixel into the bottom inset: a plain text view scrolls a last line that ends
    // exactly on its edge.
    document()->setDocumentMargin(0);
    setViewportMargins(kInsetWidth, kInsetHeight, kInsetWidth, kInsetHeight - 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QPlainTextEdit::textChanged, this, &MultilineTextField::updateHeight);
    connect(this, &QPlainTextEdit::textChanged, this, &MultilineTextField::greyLockedText);
    m_fieldHeight = m_initialHeight;
    setFixedHeight(m_fieldHeight);
}

void MultilineTextField::setHeights(int initial, int maximum)
{
    m_initialHeight = initial;
    m_maxHeight = std::max(initial, maximum);
    updateHeight();
}

QSize MultilineTextField::sizeHint() const
{
    return QSize(QPlainTextEdit::sizeHint().width(), m_fieldHeight);
}

QSize MultilineTextField::minimumSizeHint() const
{
    return QSize(40, m_initialHeight);
}

void MultilineTextField::reset()
{
    Log::console(lcTextInput(), QStringLiteral("TextInputView: Resetting input field"));
    // The change is reported like any other, so whoever holds this field's draft (the chat's view model,
    // the panel) drops it too: otherwise Return in the emptied field would send the text that vanished.
    clear();
    m_composing = false;
    updateHeight();
    setFocus(Qt::OtherFocusReason);
}

void MultilineTextField::setLockedLength(int length)
{
    length = std::clamp(length, 0, int(toPlainText().size()));
    if (m_locked == length)
        return;
    m_locked = length;
    greyLockedText();
}

void MultilineTextField::greyLockedText()
{
    QList<QTextEdit::ExtraSelection> marks;
    if (m_locked > 0) {
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(document());
        mark.cursor.setPosition(std::min(m_locked, document()->characterCount() - 1),
                                QTextCursor::KeepAnchor);
        mark.format.setForeground(palette().color(QPalette::PlaceholderText));
        marks.append(mark);
    }
    setExtraSelections(marks);
}

bool MultilineTextField::clearOfLockedText(bool inserts, bool deletesBackward)
{
    if (m_locked <= 0)
        return true;
    QTextCursor cursor = textCursor();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    if (start >= m_locked) {
        // A deletion backward at the very start of the free text would take the locked text's last character.
        return !(deletesBackward && start == end && start == m_locked);
    }
    if (end > m_locked) {
        // A selection reaching past the locked text: only its free part is replaced or deleted.
        cursor.setPosition(m_locked);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        setTextCursor(cursor);
        return true;
    }
    if (!inserts)
        return false;
    // Typing inside the locked text goes after the whole text.
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
    return true;
}

bool MultilineTextField::keyKeepsLockedText(QKeyEvent* event)
{
    if (m_locked <= 0)
        return true;
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo))
        return false;
    if (event->matches(QKeySequence::Paste))
        return clearOfLockedText(true);
    if (event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Delete) ||
        event->matches(QKeySequence::DeleteEndOfWord) || event->matches(QKeySequence::DeleteEndOfLine))
        return clearOfLockedText(false);
    if (event->matches(QKeySequence::DeleteStartOfWord) || event->matches(QKeySequence::DeleteCompleteLine)) {
        if (!clearOfLockedText(false, true))
            return false;
        // The word (or line) before the caret may begin inside the locked text: only its free part goes.
        QTextCursor cursor = textCursor();
        if (cursor.hasSelection())
            return true;
        QTextCursor probe = cursor;
        probe.movePosition(event->matches(QKeySequence::DeleteStartOfWord) ? QTextCursor::PreviousWord
                                                                           : QTextCursor::StartOfBlock,
                           QTextCursor::KeepAnchor);
        if (probe.selectionStart() >= m_locked)
            return true;
        cursor.setPosition(m_locked, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        setTextCursor(cursor);
        return false;
    }
    if (event->key() == Qt::Key_Backspace)
        return clearOfLockedText(false, true);
    const QString text = event->text();
    if (!text.isEmpty() && (text.at(0).isPrint() || text.at(0) == u'\t'))
        return clearOfLockedText(true);
    return true;
}

void MultilineTextField::insertFromMimeData(const QMimeData* source)
{
    if (!clearOfLockedText(true))
        return;
    QPlainTextEdit::insertFromMimeData(source);
}

void MultilineTextField::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu(event->pos());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // While a text is locked, the menu offers nothing that would change it (a paste goes after it).
    if (m_locked > 0) {
        const bool selectionLocked = textCursor().hasSelection() && textCursor().selectionStart() < m_locked;
        for (QAction* action : menu->actions()) {
            const QString name = action->objectName();
            if (name == QLatin1String("edit-undo") || name == QLatin1String("edit-redo") ||
                (selectionLocked &&
                 (name == QLatin1String("edit-cut") || name == QLatin1String("edit-delete"))))
                action->setEnabled(false);
        }
    }
    menu->popup(event->globalPos());
}

void MultilineTextField::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter) {
        if (!keyKeepsLockedText(event)) {
            event->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    // The Return that ends an input method's composition commits its text; it neither sends nor breaks.
    if (m_composing) {
        event->accept();
        return;
    }
    if (event->modifiers() & Qt::ShiftModifier) {
        if (clearOfLockedText(true))
            insertPlainText(QStringLiteral("\n"));
        return;
    }
    Log::console(lcTextInput(), QStringLiteral("TextInputView: Enter key pressed, sending message"));
    Q_EMIT committed();
}

void MultilineTextField::inputMethodEvent(QInputMethodEvent* event)
{
    // While the input method shows a pre-edit text, Return belongs to the input method.
    m_composing = !event->preeditString().isEmpty();
    if ((!event->commitString().isEmpty() || !event->preeditString().isEmpty()) && !clearOfLockedText(true))
        return;
    QPlainTextEdit::inputMethodEvent(event);
}

void MultilineTextField::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    updateHeight();
}

void MultilineTextField::updateHeight()
{
    // The height the text takes (an empty field has one line), plus the insets above and below. Counting
    // stops past the maximum, so a long pasted text is not laid out in full for each key.
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    qreal used = 0;
    for (QTextBlock block = document()->begin(); block.isValid() && used <= m_maxHeight; block = block.next())
        used += layout->blockBoundingRect(block).height();
    const int wanted = int(std::ceil(used)) + 2 * kInsetHeight;
    const int height = std::clamp(wanted, m_initialHeight, m_maxHeight);
    setVerticalScrollBarPolicy(wanted > m_maxHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    if (height == m_fieldHeight && this->height() == height)
        return;
    m_fieldHeight = height;
    setFixedHeight(height);
    Q_EMIT fieldHeightChanged(height);
}
