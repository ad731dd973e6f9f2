#include "notes/RealTimeMarkdownEditor.h"

#include "notes/LongLinePieces.h"
#include "notes/MarkdownHighlighter.h"
#include "notes/SlashCommandMenu.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTextBlock>

#include <algorithm>
#include <iterator>

RealTimeMarkdownEditor::RealTimeMarkdownEditor(Scheduler& scheduler, QWidget* parent)
    : QPlainTextEdit(parent)
    , m_scheduler(scheduler)
{
    setObjectName(QStringLiteral("markdownEditor"));
    setAccessibleName(tr("Note text"));
    setUndoRedoEnabled(true);
    setTabChangesFocus(false);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setMouseTracking(true);
    document()->setDocumentMargin(16);
    m_highlighter = new MarkdownHighlighter(document());
    applyPalette();
    connect(document(), &QTextDocument::contentsChange, this, [this](int from, int removed, int added) {
        if (m_isProcessingHostChange || (removed == 0 && added == 0))
            return;
        if (m_holdsPieces && holdsEmptyPiece(from, added))
            QMetaObject::invokeMethod(this, &RealTimeMarkdownEditor::dropEmptyPieces, Qt::QueuedConnection);
        checkForSlashCommand();
        Q_EMIT textEdited(markdown());
    });
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (!m_isProcessingHostChange && !textCursor().hasSelection())
            checkForSlashCommand();
    });
}

RealTimeMarkdownEditor::~RealTimeMarkdownEditor()
{
    if (m_menu)
        m_menu->deleteLater();
}

QString RealTimeMarkdownEditor::markdown() const
{
    return m_holdsPieces ? LongLinePieces::text(*document()) : toPlainText();
}

void RealTimeMarkdownEditor::setMarkdown(const QString& text)
{
    if (text == markdown())
        return;
    m_isProcessingHostChange = true;
    m_holdsPieces = LongLinePieces::holdsLongLine(text);
    if (m_holdsPieces) {
        setPlainText(QString());
        document()->setUndoRedoEnabled(false);
        QTextCursor cursor(document());
        cursor.beginEditBlock();
        LongLinePieces::insert(cursor, text);
        cursor.endEditBlock();
        document()->setUndoRedoEnabled(true);
        document()->setModified(false);
        setTextCursor(QTextCursor(document()));
    } else {
        setPlainText(text);
    }
    m_isProcessingHostChange = false;
}

bool RealTimeMarkdownEditor::findText(const QString& text, QTextDocument::FindFlags flags)
{
    if (!m_holdsPieces)
        return find(text, flags);
    // In the note's text, so that a match may run across a seam.
    const QString note = markdown();
    const QTextCursor selection = textCursor();
    const Qt::CaseSensitivity sensitivity =
        flags & QTextDocument::FindCaseSensitively ? Qt::CaseSensitive : Qt::CaseInsensitive;
    qsizetype at = -1;
    if (flags & QTextDocument::FindBackward) {
        const qsizetype before = LongLinePieces::textPosition(*document(), selection.selectionStart());
        if (before >= text.size())
            at = note.lastIndexOf(text, before - text.size(), sensitivity);
    } else {
        at = note.indexOf(text, LongLinePieces::textPosition(*document(), selection.selectionEnd()),
                          sensitivity);
    }
    if (at < 0)
        return false;
    QTextCursor match(document());
    match.setPosition(LongLinePieces::documentPosition(*document(), at));
    match.setPosition(LongLinePieces::documentPosition(*document(), at + text.size()),
                      QTextCursor::KeepAnchor);
    setTextCursor(match);
    ensureCursorVisible();
    return true;
}

bool RealTimeMarkdownEditor::holdsEmptyPiece(int from, int length) const
{
    const QTextBlock last = document()->findBlock(from + length);
    for (QTextBlock block = document()->findBlock(from); block.isValid(); block = block.next()) {
        if (LongLinePieces::isEmptyPiece(block))
            return true;
        if (block == last)
            break;
    }
    return false;
}

// A piece emptied of its text goes, with the seam before it. Text put into an empty block takes the format of
// the break before it, and a line break so put (by an input method, say) would be taken for a seam. The seam
// goes with the edit that emptied the piece, so undo brings both back; the note's text does not change.
void RealTimeMarkdownEditor::dropEmptyPieces()
{
    QTextCursor cursor(document());
    bool dropped = false;
    m_isProcessingHostChange = true;
    for (QTextBlock block = document()->begin(); block.isValid();) {
        const QTextBlock next = block.next();
        if (LongLinePieces::isEmptyPiece(block)) {
            if (!dropped)
                cursor.joinPreviousEditBlock();
            dropped = true;
            cursor.setPosition(block.position() - 1);
            cursor.deleteChar();
        }
        block = next;
    }
    if (dropped)
        cursor.endEditBlock();
    m_isProcessingHostChange = false;
}

void RealTimeMarkdownEditor::keyPressEvent(QKeyEvent* event)
{
    if (m_holdsPieces) {
        if (stepWord(event)) {
            event->accept();
            return;
        }
        moveAcrossSeam(event);
    }
    QPlainTextEdit::keyPressEvent(event);
}

// A key that steps or deletes backwards from the start of a piece, or forwards from the end of one, would
// act on the seam; the caret first moves across it (and across pieces emptied of their text), so the key
// acts on the text beyond as it would in one line.
void RealTimeMarkdownEditor::moveAcrossSeam(QKeyEvent* event)
{
    using Key = QKeySequence::StandardKey;
    static constexpr Key backwardMoves[] = {Key::MoveToPreviousChar, Key::Backspace};
    static constexpr Key backwardSelections[] = {Key::SelectPreviousChar};
    static constexpr Key forwardMoves[] = {Key::MoveToNextChar, Key::Delete};
    static constexpr Key forwardSelections[] = {Key::SelectNextChar};
    const auto matches = [event](const auto& keys) {
        return std::any_of(std::begin(keys), std::end(keys),
                           [event](Key key) { return event->matches(key); });
    };
    QTextCursor cursor = textCursor();
    const bool selects = matches(backwardSelections) || matches(forwardSelections);
    // A move or deletion with a selection acts on the selection.
    if (!selects && cursor.hasSelection())
        return;
    const auto mode = selects ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    // Shift+Backspace deletes as Backspace does.
    const bool backspace = event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier);
    if ((backspace || matches(backwardMoves) || matches(backwardSelections)) && cursor.atBlockStart() &&
        LongLinePieces::startsAfterSeam(cursor.block())) {
        do
            cursor.movePosition(QTextCursor::PreviousBlock, mode);
        while (LongLinePieces::isEmptyPiece(cursor.block()));
        cursor.movePosition(QTextCursor::EndOfBlock, mode);
        setTextCursor(cursor);
    } else if ((matches(forwardMoves) || matches(forwardSelections)) && cursor.atBlockEnd() &&
               LongLinePieces::startsAfterSeam(cursor.block().next())) {
        do
            cursor.movePosition(QTextCursor::NextBlock, mode);
        while (LongLinePieces::isEmptyPiece(cursor.block()) &&
               LongLinePieces::startsAfterSeam(cursor.block().next()));
        setTextCursor(cursor);
    }
}

// A word step (a move, a selection or a deletion) in a piece goes as far as it would in the line held whole:
// a word may run across a seam.
bool RealTimeMarkdownEditor::stepWord(QKeyEvent* event)
{
    using Key = QKeySequence::StandardKey;
    const bool forward = event->matches(Key::MoveToNextWord) || event->matches(Key::SelectNextWord) ||
                         event->matches(Key::DeleteEndOfWord);
    const bool backward = event->matches(Key::MoveToPreviousWord) ||
                          event->matches(Key::SelectPreviousWord) || event->matches(Key::DeleteStartOfWord);
    if (!forward && !backward)
        return false;
    QTextCursor cursor = textCursor();
    const bool deletes = event->matches(Key::DeleteEndOfWord) || event->matches(Key::DeleteStartOfWord);
    // A deletion with a selection deletes the selection.
    if (deletes && (cursor.hasSelection() || isReadOnly()))
        return false;
    const auto step = LongLinePieces::wordStep(*document(), cursor.position(), forward);
    if (!step)
        return false;
    const bool selects = event->matches(Key::SelectNextWord) || event->matches(Key::SelectPreviousWord);
    const bool keepAnchor = selects || (deletes && !step->leavesLine);
    cursor.setPosition(step->position, keepAnchor ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    if (step->leavesLine) {
        // From the line's edge, the key takes its usual step out of the line.
        setTextCursor(cursor);
        return false;
    }
    if (deletes)
        cursor.removeSelectedText();
    cursor.setVerticalMovementX(-1);
    setTextCursor(cursor);
    ensureCursorVisible();
    return true;
}

void RealTimeMarkdownEditor::insertFromMimeData(const QMimeData* source)
{
    if (isReadOnly() || !source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    const QString text = source->text();
    if (!m_holdsPieces && !LongLinePieces::holdsLongLine(text)) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    m_holdsPieces = true;
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    LongLinePieces::insert(cursor, text);
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

QMimeData* RealTimeMarkdownEditor::createMimeDataFromSelection() const
{
    if (!m_holdsPieces)
        return QPlainTextEdit::createMimeDataFromSelection();
    const QTextCursor cursor = textCursor();
    auto* data = new QMimeData;
    data->setText(LongLinePieces::text(*document(), cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

void RealTimeMarkdownEditor::checkForSlashCommand()
{
    if (m_isInsertingCommand)
        return;
    const QTextCursor cursor = textCursor();
    if (cursor.hasSelection() || cursor.position() < 1)
        return;
    if (document()->characterAt(cursor.position() - 1) != u'/')
        return;
    // A typed "/" is both a text change and a caret move: only the latest request opens the menu.
    const quint64 request = ++m_menuRequest;
    const int slashIndex = cursor.position() - 1;
    m_scheduler.after(0.05, this, [this, request, slashIndex] {
        if (request != m_menuRequest || m_isInsertingCommand)
            return;
        if (textCursor().position() != slashIndex + 1 || document()->characterAt(slashIndex) != u'/')
            return;
        showSlashCommandMenu(slashIndex);
    });
}

void RealTimeMarkdownEditor::showSlashCommandMenu(int slashIndex)
{
    if (m_menu)
        m_menu->close();
    QTextCursor at(document());
    at.setPosition(slashIndex);
    const QRect caret = cursorRect(at);
    m_menu = new SlashCommandMenu(this);
    m_menu->setPalette(palette());
    connect(m_menu, &SlashCommandMenu::commandChosen, this, [this](const SlashCommand& command) {
        setFocus(Qt::PopupFocusReason);
        insertSlashCommand(command);
    });
    connect(m_menu, &SlashCommandMenu::dismissed, this, [this] { setFocus(Qt::PopupFocusReason); });
    m_menu->popup(viewport()->mapToGlobal(caret.bottomLeft() + QPoint(0, 2)));
}

void RealTimeMarkdownEditor::insertSlashCommand(const SlashCommand& command)
{
    QTextCursor cursor = textCursor();
    const int slashIndex = cursor.position() - 1;
    if (cursor.hasSelection() || slashIndex < 0 || document()->characterAt(slashIndex) != u'/')
        return;
    m_isInsertingCommand = true;
    cursor.beginEditBlock();
    cursor.setPosition(slashIndex);
    cursor.setPosition(slashIndex + 1, QTextCursor::KeepAnchor);
    // In a plain format: a line break of the command is never taken for a seam between pieces of a line.
    cursor.insertText(command.insertText, QTextCharFormat());
    cursor.endEditBlock();
    const int caret = slashIndex + command.cursorOffset;
    cursor.setPosition(caret);
    if (command.selectionLength > 0)
        cursor.setPosition(caret + command.selectionLength, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    // A "/" typed right after the insertion opens no menu until the insertion has settled.
    m_scheduler.cancel(m_insertionTimer);
    m_insertionTimer = m_scheduler.after(0.6, this, [this] { m_isInsertingCommand = false; });
}

void RealTimeMarkdownEditor::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        applyPalette();
}

void RealTimeMarkdownEditor::applyPalette()
{
    const bool dark = palette().color(QPalette::Base).lightness() < 128;
    auto colors = MarkdownHighlighter::colorsFor(dark);
    colors.text = palette().color(QPalette::Text);
    m_highlighter->setColors(colors);
}

std::optional<QUrl> RealTimeMarkdownEditor::linkAtPoint(const QPoint& point) const
{
    const QTextCursor cursor = cursorForPosition(point);
    const QTextBlock block = cursor.block();
    return MarkdownHighlighter::linkAt(block.text(), cursor.position() - block.position());
}

void RealTimeMarkdownEditor::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier) &&
        !textCursor().hasSelection()) {
        if (const auto url = linkAtPoint(event->position().toPoint())) {
            Q_EMIT linkActivated(*url);
            event->accept();
            return;
        }
    }
    QPlainTextEdit::mouseReleaseEvent(event);
}

void RealTimeMarkdownEditor::mouseMoveEvent(QMouseEvent* event)
{
    const bool overLink =
        (event->modifiers() & Qt::ControlModifier) && linkAtPoint(event->position().toPoint());
    viewport()->setCursor(overLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
    QPlainTextEdit::mouseMoveEvent(event);
}
