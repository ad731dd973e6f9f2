#include "notes/RealTimeMarkdownEditor.h"

#include "notes/LongLinePieces.h"
#include "notes/MarkdownHighlighter.h"
#include "notes/NoteDocumentLayout.h"
#include "notes/SlashCommandMenu.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <iterator>
#include <utility>

RealTimeMarkdownEditor::RealTimeMarkdownEditor(Scheduler& scheduler, QWidget* parent)
    : QPlainTextEdit(parent)
    , m_scheduler(scheduler)
{
    // A document of the editor's own, laid out with room around rules.
    auto* text = new QTextDocument(this);
    text->setDocumentLayout(new NoteDocumentLayout(text));
    setDocument(text);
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
        noteChange(from, removed, added);
        checkForSlashCommand();
        Q_EMIT textEdited();
    });
    // Whatever made the change (a key, the context menu, an input method, a drop, find, a program over the
    // accessibility bus), the pieces are settled as soon as it is made, before anything else can edit. The
    // editor's own handlers settle once, when all of their changes are in.
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        if (m_editDepth == 0 && !m_isProcessingHostChange)
            settlePieces();
    });
    // The seams beside the selection are known before an edit takes it away, whatever takes it.
    connect(this, &QPlainTextEdit::selectionChanged, this, [this] { m_watch = watchSeams(); });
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
    if (m_holdsPieces)
        return LongLinePieces::text(*document());
    // The text as typed: unlike the document's plain text, no-break spaces stay what they are.
    QString text = document()->toRawText();
    for (QChar& c : text)
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = u'\n';
    return text;
}

void RealTimeMarkdownEditor::openNote(const QString& text)
{
    setMarkdown(text);
    document()->clearUndoRedoStacks();
}

void RealTimeMarkdownEditor::placeCaret(int position)
{
    const QScopedValueRollback asHost(m_isProcessingHostChange, true);
    QTextCursor caret(document());
    caret.setPosition(std::clamp(position, 0, document()->characterCount() - 1));
    setTextCursor(caret);
}

void RealTimeMarkdownEditor::setMarkdown(const QString& text)
{
    if (text == markdown())
        return;
    m_isProcessingHostChange = true;
    // The new text takes the format at the caret: always the plain one, never a seam's.
    moveCursor(QTextCursor::Start);
    setCurrentCharFormat(QTextCharFormat());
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
    forgetChanges();
    m_isProcessingHostChange = false;
}

void RealTimeMarkdownEditor::replaceMarkdown(const QString& text)
{
    if (text == markdown())
        return;
    // Reading the text through the pieces is right for any document, so the earlier text comes back whole
    // on undo whether or not it was held in pieces.
    m_holdsPieces = m_holdsPieces || LongLinePieces::holdsLongLine(text);
    m_isProcessingHostChange = true;
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    LongLinePieces::insert(cursor, text);
    cursor.endEditBlock();
    forgetChanges();
    m_isProcessingHostChange = false;
    setTextCursor(cursor);
    Q_EMIT textEdited();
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
        // As the document finds backwards in a short note: the last match that begins before the selection.
        const qsizetype before = LongLinePieces::textPosition(*document(), selection.selectionStart());
        if (before >= 1)
            at = note.lastIndexOf(text, before - 1, sensitivity);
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

// The editor's own handlers (keys, input methods, pasting, dropping, mouse drags) settle the pieces once,
// when all of their changes are in, rather than after each of them.
template <typename Edit>
void RealTimeMarkdownEditor::settled(Edit&& edit)
{
    if (m_editDepth > 0) {
        edit();
        return;
    }
    ++m_editDepth;
    edit();
    --m_editDepth;
    settlePieces();
}

RealTimeMarkdownEditor::SeamWatch RealTimeMarkdownEditor::watchSeams() const
{
    const QTextCursor selection = textCursor();
    if (!m_holdsPieces || !selection.hasSelection())
        return {};
    const int from = selection.selectionStart();
    const int to = selection.selectionEnd();
    const QTextBlock first = document()->findBlock(from);
    const QTextBlock last = document()->findBlock(to);
    bool lineBreak = false;
    for (QTextBlock block = first; block != last && !lineBreak; block = block.next())
        lineBreak = !LongLinePieces::startsAfterSeam(block.next());
    if (!lineBreak)
        return {};
    SeamWatch watch{QTextCursor(document()), QTextCursor(document()), {}};
    watch.from.setPosition(from);
    watch.to.setPosition(to);
    if (first.position() == from && LongLinePieces::startsAfterSeam(first)) {
        watch.seams << QTextCursor(document());
        watch.seams.last().setPosition(from - 1);
    }
    if (last.position() + last.length() - 1 == to && LongLinePieces::startsAfterSeam(last.next())) {
        watch.seams << QTextCursor(document());
        watch.seams.last().setPosition(to);
    }
    return watch;
}

// After every change, whatever made it: where a piece of a long line was left without text, the seam beside
// it goes; where a real line break next to a seam went with the selection, that seam goes, so the lines it
// joined are drawn as the one line they are saved as. Both join the change (undo brings them back with it)
// and are done before the next edit, as text put into an empty piece would take the seam's format and a line
// break so put would be taken for a seam. The note's text does not change.
void RealTimeMarkdownEditor::settlePieces()
{
    const int changedFrom = std::exchange(m_changedFrom, -1);
    const int changedTo = std::exchange(m_changedTo, -1);
    const QList<QTextCursor> stranded = std::exchange(m_strandedSeams, {});
    const qsizetype lineBreaksBefore = std::exchange(m_lineBreaks, -1);
    const auto recount = qScopeGuard([this, changedFrom, changedTo] {
        if (changedFrom >= 0)
            followSeams(changedFrom, changedTo);
        m_lineBreaks = m_holdsPieces ? countLineBreaks() : -1;
    });
    // Undo and redo bring back states that were settled when they were made.
    if (!m_holdsPieces || changedFrom < 0 || document()->availableRedoSteps() > 0)
        return;
    // The seams there were before the change, where they are now; the others were made by it.
    const QList<int> earlierSeams = seamsStay(changedFrom, changedTo) ? QList<int>() : liveSeams();
    followSeams(changedFrom, changedTo);
    QList<int> seams;
    for (const QTextCursor& seam : stranded) {
        const QTextBlock after = document()->findBlock(seam.position() + 1);
        if (after.position() == seam.position() + 1 && LongLinePieces::startsAfterSeam(after))
            seams << seam.position();
    }
    // Pieces left without text where the change was made.
    QTextBlock first = document()->findBlock(changedFrom);
    if (first.previous().isValid())
        first = first.previous();
    const QTextBlock last = document()->findBlock(changedTo).next();
    // A line break written into an emptied piece in the same edit takes the seam's format, as the text
    // written with it does: a break made by this change after such text, or after an empty paragraph and
    // before such text or another empty paragraph, is a line break of the note. A seam the editor makes has
    // the line's text in a plain format before it, and a seam the change did not make stays one.
    const auto holdsMarkedText = [](const QTextBlock& block) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
            if (LongLinePieces::marksSeam(fragment.fragment().charFormat()))
                return true;
        return false;
    };
    QList<int> lineBreaks;
    for (QTextBlock block = first; block.isValid() && block != last; block = block.next()) {
        const int end = block.position() + block.length() - 1;
        const QTextBlock next = block.next();
        if (end >= changedFrom && end < changedTo && LongLinePieces::startsAfterSeam(next) &&
            !std::binary_search(earlierSeams.cbegin(), earlierSeams.cend(), end) &&
            (holdsMarkedText(block) ||
             (block.length() == 1 && (next.length() == 1 || holdsMarkedText(next)))))
            lineBreaks << end;
    }
    const auto startsAfterSeam = [&lineBreaks](const QTextBlock& block) {
        return LongLinePieces::startsAfterSeam(block) && !lineBreaks.contains(block.position() - 1);
    };
    // A line break removed by a program's own cursor (the selection's watch sees none of it): the seams at
    // the edges of the change go, as they do for the selection.
    if (lineBreaksBefore >= 0) {
        qsizetype made = 0;
        for (QTextBlock block = first; block.isValid() && block != last; block = block.next()) {
            const int end = block.position() + block.length() - 1;
            made += end >= changedFrom && end < changedTo && !LongLinePieces::startsAfterSeam(block.next());
        }
        if (countLineBreaks() - made < lineBreaksBefore) {
            for (const int edge : {changedFrom, changedTo}) {
                const QTextBlock block = document()->findBlock(edge);
                if (block.position() == edge && startsAfterSeam(block))
                    seams << edge - 1;
                if (block.position() + block.length() - 1 == edge && startsAfterSeam(block.next()))
                    seams << edge;
            }
        }
    }
    // Text that took a seam's format (written into an emptied piece in the same edit) would pass it on to a
    // line break typed into it later, which would then be taken for a seam.
    QList<std::pair<int, int>> marked;
    for (QTextBlock block = first; block.isValid() && block != last; block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
            if (LongLinePieces::marksSeam(fragment.fragment().charFormat()))
                marked << std::pair{fragment.fragment().position(), fragment.fragment().length()};
        if (block.length() > 1)
            continue;
        if (startsAfterSeam(block))
            seams << block.position() - 1;
        else if (startsAfterSeam(block.next()))
            seams << block.position();
    }
    for (const int lineBreak : std::as_const(lineBreaks))
        marked << std::pair{lineBreak, 1};
    if (seams.isEmpty() && marked.isEmpty())
        return;
    std::sort(seams.begin(), seams.end());
    seams.erase(std::unique(seams.begin(), seams.end()), seams.end());
    m_isProcessingHostChange = true;
    QTextCursor cursor(document());
    cursor.joinPreviousEditBlock();
    for (const auto& [position, length] : std::as_const(marked)) {
        cursor.setPosition(position);
        cursor.setPosition(position + length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(QTextCharFormat());
    }
    // From the end, so the positions before stay where they are.
    for (auto seam = seams.crbegin(); seam != seams.crend(); ++seam) {
        cursor.setPosition(*seam);
        cursor.deleteChar();
    }
    cursor.endEditBlock();
    m_isProcessingHostChange = false;
}

qsizetype RealTimeMarkdownEditor::countLineBreaks() const
{
    return document()->blockCount() - 1 - m_seams.size();
}

bool RealTimeMarkdownEditor::isSeamAt(int position) const
{
    const QTextBlock after = document()->findBlock(position + 1);
    return position >= 0 && after.position() == position + 1 && LongLinePieces::startsAfterSeam(after);
}

QList<int> RealTimeMarkdownEditor::liveSeams() const
{
    QList<int> live;
    live.reserve(m_seams.size());
    for (const QTextCursor& piece : m_seams)
        if (isSeamAt(piece.position() - 1))
            live << piece.position() - 1;
    std::sort(live.begin(), live.end());
    live.erase(std::unique(live.begin(), live.end()), live.end());
    return live;
}

// Edits within one paragraph that left the number of paragraphs as it was made and removed no paragraph
// break, and changed the format of none: the seams are where the document has moved them.
bool RealTimeMarkdownEditor::seamsStay(int from, int to) const
{
    return document()->blockCount() == m_followedBlocks &&
           document()->findBlock(from) == document()->findBlock(to);
}

// Each seam is followed by a cursor at the start of the piece after it, which text put there does not move:
// whatever an edit does, the character before such a cursor was there before the edit. Where that is no
// longer a seam, or a seam another cursor follows, the cursor goes. The seams the edit made are in its range.
void RealTimeMarkdownEditor::followSeams(int from, int to)
{
    if (seamsStay(from, to))
        return;
    m_followedBlocks = document()->blockCount();
    std::sort(m_seams.begin(), m_seams.end(),
              [](const QTextCursor& a, const QTextCursor& b) { return a.position() < b.position(); });
    QList<int> seams;
    QList<QTextCursor> followed;
    followed.reserve(m_seams.size());
    for (const QTextCursor& piece : std::as_const(m_seams)) {
        const int seam = piece.position() - 1;
        if (isSeamAt(seam) && (seams.isEmpty() || seams.last() != seam)) {
            seams << seam;
            followed << piece;
        }
    }
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to + 1;
         block = block.next()) {
        if (block.position() > 0 && LongLinePieces::startsAfterSeam(block) &&
            !std::binary_search(seams.cbegin(), seams.cend(), block.position() - 1)) {
            // Made at the block, not moved to it: a move would lay the piece out.
            QTextCursor piece(block);
            piece.setKeepPositionOnInsert(true);
            followed << piece;
        }
    }
    m_seams = std::move(followed);
}

void RealTimeMarkdownEditor::forgetChanges()
{
    m_changedFrom = m_changedTo = -1;
    m_seams.clear();
    m_followedBlocks = -1;
    if (m_holdsPieces)
        followSeams(0, document()->characterCount());
    m_lineBreaks = m_holdsPieces ? countLineBreaks() : -1;
    m_strandedSeams.clear();
    m_watch = {};
}

// Where the edit under way changed the document, as one range in the document as it is now.
void RealTimeMarkdownEditor::noteChange(int from, int removed, int added)
{
    // The selection watched went with this change, and the line break in it.
    if (!m_watch.from.isNull() && m_watch.from.position() == m_watch.to.position()) {
        m_strandedSeams += m_watch.seams;
        m_watch = {};
    }
    const auto moved = [&](int position) {
        if (position <= from)
            return position;
        return std::max(from + added, position + added - removed);
    };
    if (m_changedFrom < 0) {
        m_changedFrom = from;
        m_changedTo = from + added;
        return;
    }
    m_changedFrom = std::min(moved(m_changedFrom), from);
    m_changedTo = std::max(moved(m_changedTo), from + added);
}

void RealTimeMarkdownEditor::keyPressEvent(QKeyEvent* event)
{
    settled([this, event] {
        if (m_holdsPieces) {
            if (stepWord(event) || deleteToLineEnd(event)) {
                event->accept();
                return;
            }
            moveAcrossSeam(event);
        }
        QPlainTextEdit::keyPressEvent(event);
    });
}

void RealTimeMarkdownEditor::inputMethodEvent(QInputMethodEvent* event)
{
    settled([this, event] {
        QTextCursor selection = textCursor();
        if (!m_holdsPieces || isReadOnly() || !selection.hasSelection() || event->commitString().isEmpty()) {
            QPlainTextEdit::inputMethodEvent(event);
            return;
        }
        // Text committed in place of a whole piece would take the seam's format, and a line break in it would
        // be taken for a seam: it comes in a plain one. A composition begun with it goes on after it.
        if (event->replacementStart() == 0 && event->replacementLength() == 0) {
            selection.insertText(event->commitString(), QTextCharFormat());
        } else {
            // The selection goes, then the range, counted in the note's characters from the caret, takes the
            // text; the caret moves with the text around it.
            selection.beginEditBlock();
            selection.removeSelectedText();
            const qsizetype caret = LongLinePieces::textPosition(*document(), selection.position());
            const auto at = [this, caret](qsizetype offset) {
                return LongLinePieces::documentPosition(*document(), std::max<qsizetype>(caret + offset, 0));
            };
            QTextCursor replaced(document());
            replaced.setPosition(at(event->replacementStart()));
            replaced.setPosition(at(qsizetype(event->replacementStart()) + event->replacementLength()),
                                 QTextCursor::KeepAnchor);
            replaced.insertText(event->commitString(), QTextCharFormat());
            selection.endEditBlock();
        }
        setTextCursor(selection);
        if (!event->preeditString().isEmpty() || !event->attributes().isEmpty()) {
            QInputMethodEvent composition(event->preeditString(), event->attributes());
            QPlainTextEdit::inputMethodEvent(&composition);
        }
        ensureCursorVisible();
        event->accept();
    });
}

void RealTimeMarkdownEditor::dropEvent(QDropEvent* event)
{
    settled([this, event] { QPlainTextEdit::dropEvent(event); });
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

// Deleting to the end of the line from a piece deletes to the end of the line, across the seams after it, as
// in the line held whole (the document alone would stop at the end of the piece).
bool RealTimeMarkdownEditor::deleteToLineEnd(QKeyEvent* event)
{
    if (!event->matches(QKeySequence::DeleteEndOfLine) || isReadOnly())
        return false;
    QTextCursor cursor = textCursor();
    QTextBlock last = cursor.block();
    if (!LongLinePieces::startsAfterSeam(last.next()))
        return false;
    while (LongLinePieces::startsAfterSeam(last.next()))
        last = last.next();
    cursor.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    setTextCursor(cursor);
    ensureCursorVisible();
    return true;
}

void RealTimeMarkdownEditor::insertFromMimeData(const QMimeData* source)
{
    settled([this, source] { insertMimeText(source); });
}

void RealTimeMarkdownEditor::insertMimeText(const QMimeData* source)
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
    QTextCursor slash(document());
    slash.setPosition(slashIndex);
    connect(m_menu, &SlashCommandMenu::dismissed, this, [this, slash](const QString& typed) {
        setFocus(Qt::PopupFocusReason);
        keepTypedWords(slash, typed);
    });
    m_menu->popup(viewport()->mapToGlobal(caret.bottomLeft() + QPoint(0, 2)));
}

// What the person typed into the menu's search, when no block was chosen, goes into the note after the slash
// as if typed there: the menu may open in the middle of a sentence, after a pause.
void RealTimeMarkdownEditor::keepTypedWords(const QTextCursor& slash, const QString& typed)
{
    if (typed.isEmpty() || isReadOnly() || document()->characterAt(slash.position()) != u'/')
        return;
    QTextCursor caret = textCursor();
    const bool atSlash = !caret.hasSelection() && caret.position() == slash.position() + 1;
    QTextCursor at(document());
    at.setPosition(slash.position() + 1);
    settled([&at, &typed] {
        // In a plain format: a line break typed there is never taken for a seam between pieces of a line.
        at.insertText(typed, QTextCharFormat());
    });
    if (atSlash) {
        caret.setPosition(at.position());
        setTextCursor(caret);
    }
}

void RealTimeMarkdownEditor::insertSlashCommand(const SlashCommand& command)
{
    QTextCursor cursor = textCursor();
    const int slashIndex = cursor.position() - 1;
    if (cursor.hasSelection() || slashIndex < 0 || document()->characterAt(slashIndex) != u'/')
        return;
    m_isInsertingCommand = true;
    settled([&cursor, &command, slashIndex] {
        cursor.beginEditBlock();
        cursor.setPosition(slashIndex);
        cursor.setPosition(slashIndex + 1, QTextCursor::KeepAnchor);
        // In a plain format: a line break of the command is never taken for a seam between pieces of a line.
        cursor.insertText(command.insertText, QTextCharFormat());
        cursor.endEditBlock();
    });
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
    settled([this, event] { QPlainTextEdit::mouseReleaseEvent(event); });
}

void RealTimeMarkdownEditor::mouseMoveEvent(QMouseEvent* event)
{
    const bool overLink =
        (event->modifiers() & Qt::ControlModifier) && linkAtPoint(event->position().toPoint());
    viewport()->setCursor(overLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
    // A drag that moves the selection to another program removes it here.
    settled([this, event] { QPlainTextEdit::mouseMoveEvent(event); });
}
