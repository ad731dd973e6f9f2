#include "notes/LongLinePieces.h"
#include "notes/MarkdownHighlighter.h"
#include "notes/RealTimeMarkdownEditor.h"
#include "notes/SlashCommand.h"
#include "notes/SlashCommandMenu.h"
#include "scheduler/ManualScheduler.h"

#include <Screenshots.h>

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QClipboard>
#include <QFontDatabase>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

class TestMarkdownEditor : public QObject
{
    Q_OBJECT

    // A line of more than one piece, each of its words written once, and where its second piece starts.
    static std::pair<QString, qsizetype> longLine(int words = 3'000)
    {
        QString line;
        for (int i = 0; i < words; ++i)
            line += QStringLiteral("w%1 ").arg(i);
        const QList<qsizetype> starts = LongLinePieces::pieceStarts(line);
        return {line, starts.value(0, -1)};
    }
    // The editor showing `text`, with the caret where `position` of the text is: at the start of the piece
    // that begins there when `pieceStart`, else at the end of the piece before.
    static void placeCaret(RealTimeMarkdownEditor& editor, qsizetype position, bool pieceStart)
    {
        QTextCursor cursor(editor.document());
        const int at = LongLinePieces::documentPosition(*editor.document(), position);
        cursor.setPosition(pieceStart ? at + 1 : at);
        editor.setTextCursor(cursor);
    }
    static void undoAll(RealTimeMarkdownEditor& editor)
    {
        while (editor.document()->isUndoAvailable())
            editor.undo();
    }
    static void redoAll(RealTimeMarkdownEditor& editor)
    {
        while (editor.document()->isRedoAvailable())
            editor.redo();
    }
    // Opens the editor's context menu at the caret, as a right click there does, and chooses the action named
    // (edit-cut, edit-delete, edit-paste, edit-undo, edit-redo): false when it is not there or not enabled.
    static bool chooseFromContextMenu(QPlainTextEdit& editor, const QString& name)
    {
        editor.ensureCursorVisible();
        const QPoint at = editor.cursorRect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, editor.viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(editor.viewport(), &event);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return false;
        QAction* action = menu->findChild<QAction*>(name);
        const bool enabled = action && action->isEnabled();
        menu->close();
        if (enabled)
            action->trigger();
        return enabled;
    }
    // Text dragged from another program and dropped at the caret.
    static bool dropAtCaret(QPlainTextEdit& editor, const QString& text)
    {
        QMimeData data;
        data.setText(text);
        editor.ensureCursorVisible();
        const QPoint at = editor.cursorRect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(editor.viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(editor.viewport(), &move);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(editor.viewport(), &drop);
        return drop.isAccepted();
    }
    // The lines as drawn, read from the document with none of the editor's own code: every paragraph is drawn
    // on a line of its own; one after a paragraph break in a format of its own (a seam) goes on with the line
    // before it in the note, one after a plain break starts a line. A paragraph left empty within a line, or
    // text in any format but the plain one, is a fault of its own.
    static QStringList drawnLines(const QTextDocument& document)
    {
        const auto marked = [](const QTextBlock& block) {
            return block.isValid() && block.previous().isValid() &&
                   !block.charFormat().properties().isEmpty();
        };
        QStringList lines;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
                if (!fragment.fragment().charFormat().properties().isEmpty())
                    return {QStringLiteral("text in a format of its own at %1")
                                .arg(fragment.fragment().position())};
            if ((marked(block) || marked(block.next())) && block.length() == 1)
                return {QStringLiteral("an empty paragraph within a line at %1").arg(block.position())};
            if (marked(block))
                lines.last() += block.text();
            else
                lines << block.text();
        }
        return lines;
    }
    // A position of the document as a position of the note's text, read as drawnLines reads the lines.
    static int notePosition(const QTextDocument& document, int position)
    {
        int seams = 0;
        for (QTextBlock block = document.begin().next(); block.isValid() && block.position() <= position;
             block = block.next())
            seams += block.charFormat().properties().isEmpty() ? 0 : 1;
        return position - seams;
    }

    // Random keys near the seams of a line in pieces and of the same line held whole, `batch` keys to a turn
    // of the event loop, compared after each turn; with `everyRoad`, a whole piece (or a piece and the line
    // break after it, as a triple click takes it) is sometimes selected first, and the edit sometimes comes
    // from the context menu, an input method, a drop, or a find and a replacement made by a program.
    static void actAsInAnUnbrokenLine(quint32 seed, int batch, bool everyRoad)
    {
        const auto [line, seam] = longLine(5'000);
        const QString text = QStringLiteral("# Title\n") + line + QStringLiteral("\nlast");
        const QList<qsizetype> seams = [&] {
            QList<qsizetype> at;
            for (const qsizetype start : LongLinePieces::pieceStarts(line))
                at << QStringLiteral("# Title\n").size() + start;
            return at;
        }();
        QVERIFY(seams.size() >= 3);
        ManualScheduler scheduler;
        RealTimeMarkdownEditor pieced(scheduler);
        pieced.setMarkdown(text);
        QPlainTextEdit whole;
        whole.setPlainText(text);
        QCOMPARE(drawnLines(*whole.document()), text.split(u'\n'));
        const QList<QPlainTextEdit*> both{&whole, &pieced};
        if (everyRoad) {
            for (QPlainTextEdit* edit : both) {
                edit->resize(500, 300);
                edit->show();
                QVERIFY(QTest::qWaitForWindowExposed(edit));
            }
        }
        const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
            {Qt::Key_X, {}},
            {Qt::Key_Space, {}},
            {Qt::Key_Backspace, {}},
            {Qt::Key_Delete, {}},
            {Qt::Key_Left, {}},
            {Qt::Key_Right, {}},
            {Qt::Key_Return, {}},
            {Qt::Key_Backspace, Qt::ControlModifier},
            {Qt::Key_Delete, Qt::ControlModifier},
            {Qt::Key_Left, Qt::ControlModifier},
            {Qt::Key_Right, Qt::ControlModifier},
            {Qt::Key_Left, Qt::ShiftModifier},
            {Qt::Key_Right, Qt::ShiftModifier},
            {Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier},
            {Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier},
            {Qt::Key_X, Qt::ControlModifier},
            {Qt::Key_V, Qt::ControlModifier},
            // Only with several keys to a turn.
            {Qt::Key_Z, Qt::ControlModifier},
            {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier},
        };
        const int keyCount = int(std::size(keys)) - (batch > 1 ? 0 : 2);
        const QString menuActions[] = {QStringLiteral("edit-cut"), QStringLiteral("edit-delete"),
                                       QStringLiteral("edit-paste"), QStringLiteral("edit-undo"),
                                       QStringLiteral("edit-redo")};
        const QString arriving[] = {QStringLiteral("pq"), QStringLiteral("r\ns")};
        QGuiApplication::clipboard()->setText(QStringLiteral("pq r\ns"));
        QRandomGenerator random(seed);
        int pressed = 0;
        for (int round = 0; round < 60; ++round) {
            // The caret near a seam, on either side of it in the pieces.
            const QString current = whole.toPlainText();
            const qsizetype near = std::clamp<qsizetype>(
                seams.at(round % seams.size()) + random.bounded(-3, 4), 0, current.size());
            QTextCursor at(whole.document());
            at.setPosition(int(near));
            whole.setTextCursor(at);
            QTextCursor there(pieced.document());
            const int inPieces = LongLinePieces::documentPosition(*pieced.document(), near);
            const bool after = random.bounded(2) == 1 &&
                               LongLinePieces::startsAfterSeam(pieced.document()->findBlock(inPieces + 1)) &&
                               pieced.document()->findBlock(inPieces + 1).position() == inPieces + 1;
            there.setPosition(after ? inPieces + 1 : inPieces);
            pieced.setTextCursor(there);
            for (int press = 0; press < 8; ++press) {
                QString context = QStringLiteral("seed %1, round %2").arg(seed).arg(round);
                if (everyRoad && random.bounded(4) == 0) {
                    // The piece at the caret, and with a triple click the character after it.
                    QTextCursor piece = pieced.textCursor();
                    piece.clearSelection();
                    piece.movePosition(QTextCursor::StartOfBlock);
                    piece.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
                    if (random.bounded(2) == 1) {
                        piece.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
                        context += QStringLiteral(", a triple click");
                    } else {
                        context += QStringLiteral(", a piece selected");
                    }
                    pieced.setTextCursor(piece);
                    QTextCursor same(whole.document());
                    same.setPosition(notePosition(*pieced.document(), piece.anchor()));
                    same.setPosition(notePosition(*pieced.document(), piece.position()),
                                     QTextCursor::KeepAnchor);
                    whole.setTextCursor(same);
                }
                const int road = everyRoad ? int(random.bounded(8)) : 0;
                if (road == 4) {
                    const QString& action = menuActions[random.bounded(int(std::size(menuActions)))];
                    context += QStringLiteral(", the context menu's %1").arg(action);
                    const bool chosen = chooseFromContextMenu(whole, action);
                    QVERIFY2(chooseFromContextMenu(pieced, action) == chosen, qPrintable(context));
                } else if (road == 5) {
                    // An input method's words, alone or with a composition begun after them and then ended.
                    const QString& words = arriving[random.bounded(2)];
                    const bool composes = random.bounded(2) == 1;
                    context += QStringLiteral(", an input method's \"%1\"%2")
                                   .arg(words, composes ? QStringLiteral(" with a composition") : QString());
                    for (QPlainTextEdit* edit : both) {
                        QInputMethodEvent commit(composes ? QStringLiteral("zz") : QString(), {});
                        commit.setCommitString(words);
                        QCoreApplication::sendEvent(edit, &commit);
                        if (composes) {
                            QInputMethodEvent end;
                            QCoreApplication::sendEvent(edit, &end);
                        }
                    }
                } else if (road == 6) {
                    const QString& words = arriving[random.bounded(2)];
                    // In the line held whole, as a drop from another program leaves it: the words inserted at
                    // the caret, the selection left as it was. (The plain editor's own drop may fail to lay
                    // out a paragraph of tens of kilobytes.)
                    context += QStringLiteral(", \"%1\" dropped").arg(words);
                    QTextCursor caret = whole.textCursor();
                    caret.clearSelection();
                    caret.beginEditBlock();
                    caret.insertText(words);
                    caret.endEditBlock();
                    whole.setTextCursor(caret);
                    QVERIFY2(dropAtCaret(pieced, words), qPrintable(context));
                } else if (road == 7) {
                    // A few characters near the caret, found forwards or backwards and replaced by a program.
                    const QString now = whole.toPlainText();
                    const int from = std::clamp(whole.textCursor().position() + int(random.bounded(-8, 8)), 0,
                                                int(now.size()));
                    const QString wanted = now.mid(from, random.bounded(2, 7));
                    const auto flags =
                        random.bounded(2) == 1 ? QTextDocument::FindBackward : QTextDocument::FindFlags();
                    const QString& replacement = arriving[random.bounded(2)];
                    context +=
                        QStringLiteral(", \"%1\" found %2 and replaced by \"%3\"")
                            .arg(wanted, flags ? QStringLiteral("backwards") : QStringLiteral("forwards"),
                                 replacement);
                    if (wanted.isEmpty() || wanted.contains(u'\n'))
                        continue;
                    const bool found = whole.find(wanted, flags);
                    QVERIFY2(pieced.findText(wanted, flags) == found, qPrintable(context));
                    if (found) {
                        for (QPlainTextEdit* edit : both) {
                            QTextCursor match = edit->textCursor();
                            match.insertText(replacement);
                        }
                    }
                } else {
                    const auto [key, modifiers] = keys[random.bounded(keyCount)];
                    context += QStringLiteral(", key %1 with %2")
                                   .arg(QKeySequence(key).toString())
                                   .arg(int(modifiers));
                    QTest::keyClick(&whole, key, modifiers);
                    QTest::keyClick(&pieced, key, modifiers);
                }
                if (++pressed % batch != 0)
                    continue;
                QCoreApplication::processEvents();
                QVERIFY2(pieced.markdown() == whole.toPlainText(), qPrintable(context));
                const QTextCursor a = whole.textCursor();
                const QTextCursor b = pieced.textCursor();
                QVERIFY2(notePosition(*pieced.document(), b.position()) == a.position() &&
                             notePosition(*pieced.document(), b.anchor()) == a.anchor(),
                         qPrintable(context));
                QVERIFY2(drawnLines(*pieced.document()) == whole.toPlainText().split(u'\n'),
                         qPrintable(context));
            }
        }
        QCoreApplication::processEvents();
        QCOMPARE(pieced.markdown(), whole.toPlainText());
        undoAll(pieced);
        QCOMPARE(pieced.markdown(), text);
        // As far as the line held whole can be redone (to the end, unless the last key was an undo).
        while (whole.document()->isUndoAvailable())
            whole.undo();
        while (whole.document()->isRedoAvailable())
            whole.redo();
        redoAll(pieced);
        QCOMPARE(pieced.markdown(), whole.toPlainText());

        // Another note in the same editor keeps its text exactly, a long line pasted into it included.
        const QString other = QStringLiteral("# Other\n\n- one\n- two\n");
        pieced.moveCursor(QTextCursor::End);
        pieced.openNote(other);
        QCOMPARE(pieced.markdown(), other);
        pieced.moveCursor(QTextCursor::End);
        QGuiApplication::clipboard()->setText(line);
        pieced.paste();
        QTest::keyClick(&pieced, Qt::Key_Return);
        QTest::keyClick(&pieced, Qt::Key_Z);
        QCoreApplication::processEvents();
        QCOMPARE(pieced.markdown(), other + line + QStringLiteral("\nz"));
        QCOMPARE(drawnLines(*pieced.document()), QString(other + line + QStringLiteral("\nz")).split(u'\n'));
    }

private:
    // The format the restyler gave the character at `position` of the line.
    static QTextCharFormat formatAt(RealTimeMarkdownEditor& editor, int line, int position)
    {
        const QTextBlock block = editor.document()->findBlockByNumber(line);
        for (const QTextLayout::FormatRange& range : block.layout()->formats())
            if (position >= range.start && position < range.start + range.length)
                return range.format;
        return {};
    }
    static void typeSlash(RealTimeMarkdownEditor& editor, ManualScheduler& scheduler)
    {
        QTest::keyClick(&editor, Qt::Key_Slash);
        scheduler.advance(0.05);
    }

private Q_SLOTS:
    void stylesMarkdownByLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("expect");
        QTest::newRow("heading 6") << "###### word" << 0 << 8 << "bold";
        QTest::newRow("seven signs") << "####### word" << 0 << 9 << "plain";
        QTest::newRow("no space") << "#word" << 0 << 2 << "plain";
        QTest::newRow("bold") << "a **b** c" << 0 << 4 << "bold";
        QTest::newRow("italic") << "a *b* c" << 0 << 3 << "italic";
        QTest::newRow("snake case") << "one_two_three" << 0 << 5 << "italic";
        QTest::newRow("code block body") << "```cpp\nint x;\n```\nafter" << 1 << 1 << "mono";
        QTest::newRow("after code block") << "```cpp\nint x;\n```\n**after**" << 3 << 3 << "bold";
        // An empty line is not styled, yet carries a code block on, and ends none.
        QTest::newRow("code block past an empty line") << "```\n\nint x;\n```" << 2 << 1 << "mono";
        QTest::newRow("after code block with an empty line") << "```\n\n```\n**after**" << 3 << 3 << "bold";
        QTest::newRow("empty line, then a fence") << "a\n\n```\nint x;\n```" << 3 << 1 << "mono";
        QTest::newRow("strike") << "~~gone~~" << 0 << 3 << "strike";
        QTest::newRow("link text") << "[site](https://example.com)" << 0 << 2 << "underline";
    }
    void stylesMarkdownByLine()
    {
        QFETCH(QString, text);
        QFETCH(int, line);
        QFETCH(int, position);
        QFETCH(QString, expect);
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        editor.setMarkdown(text);
        const QTextCharFormat format = formatAt(editor, line, position);
        if (expect == u"bold")
            QCOMPARE(format.fontWeight(), int(QFont::Bold));
        else if (expect == u"italic")
            QVERIFY(format.fontItalic());
        else if (expect == u"mono")
            QVERIFY(!format.fontFamilies().toStringList().isEmpty());
        else if (expect == u"strike")
            QVERIFY(format.fontStrikeOut());
        else if (expect == u"underline")
            QVERIFY(format.fontUnderline());
        else
            QVERIFY(format.fontWeight() != int(QFont::Bold) && !format.fontItalic());
    }

    // The look of each kind of line, given by the host and typed alike, on a 13 pt body text: heading sizes,
    // dimmed markers (alpha of the text colour), list and task markers, inline code, tables, quotes, rules.
    void stylesEachKindOfLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("property");
        QTest::addColumn<double>("value");
        QTest::newRow("heading 1 size") << "# Title" << 3 << "size" << 24.0;
        QTest::newRow("heading 2 size") << "## Title" << 4 << "size" << 20.0;
        QTest::newRow("heading 5 size") << "##### Title" << 7 << "size" << 14.0;
        QTest::newRow("heading 6 size") << "###### Title" << 8 << "size" << 12.0;
        QTest::newRow("heading marker") << "# Title" << 0 << "alpha" << 0.5;
        QTest::newRow("bold marker") << "a **b** c" << 2 << "alpha" << 0.4;
        QTest::newRow("bold closing marker") << "a **b** c" << 6 << "alpha" << 0.4;
        QTest::newRow("italic marker") << "a *b* c" << 2 << "alpha" << 0.4;
        QTest::newRow("strike marker") << "~~gone~~" << 0 << "alpha" << 0.4;
        QTest::newRow("highlight marker") << "==key==" << 6 << "alpha" << 0.4;
        QTest::newRow("bold text") << "a **b** c" << 4 << "alpha" << 1.0;
        QTest::newRow("link address") << "[a](https://x.org)" << 6 << "alpha" << 0.4;
        QTest::newRow("inline code") << "say `hi` now" << 5 << "purple" << 1.0;
        QTest::newRow("inline code font") << "say `hi` now" << 5 << "mono" << 1.0;
        QTest::newRow("inline code tick") << "say `hi` now" << 4 << "alpha" << 0.6;
        QTest::newRow("bullet") << "- item" << 0 << "marker" << 0.0;
        QTest::newRow("nested bullet") << "  - item" << 2 << "marker" << 1.0;
        QTest::newRow("deep number") << "    1. item" << 4 << "marker" << 2.0;
        QTest::newRow("list item text") << "- item" << 3 << "alpha" << 1.0;
        QTest::newRow("task box") << "- [ ] write" << 3 << "marker" << 0.0;
        QTest::newRow("done task box") << "- [x] done" << 3 << "marker" << 0.0;
        QTest::newRow("done task text") << "- [x] done" << 7 << "alpha" << 0.55;
        QTest::newRow("open task text") << "- [ ] write" << 7 << "alpha" << 1.0;
        QTest::newRow("table bar") << "| a | b |" << 0 << "alpha" << 0.5;
        QTest::newRow("table cell") << "| a | b |" << 2 << "alpha" << 1.0;
        QTest::newRow("table header rule") << "|---|---|" << 2 << "alpha" << 0.4;
        QTest::newRow("quote band") << "> said" << 3 << "grey band" << 1.0;
        QTest::newRow("rule of hyphens") << "---" << 1 << "rule" << 1.0;
        QTest::newRow("rule of asterisks") << "***" << 0 << "rule" << 1.0;
        QTest::newRow("rule of underscores, indented") << "  _____  " << 4 << "rule" << 1.0;
        QTest::newRow("rule's bar under its spaces") << "  ---  " << 0 << "rule bar" << 1.0;
        QTest::newRow("spaced hyphens are a list") << "- - -" << 0 << "marker" << 0.0;
        QTest::newRow("two hyphens are text") << "--" << 0 << "alpha" << 1.0;
    }
    void stylesEachKindOfLine()
    {
        QFETCH(QString, text);
        QFETCH(int, position);
        QFETCH(QString, property);
        QFETCH(double, value);
        for (const bool typed : {false, true}) {
            ManualScheduler scheduler;
            RealTimeMarkdownEditor editor(scheduler);
            QFont body = editor.font();
            body.setPointSizeF(13);
            editor.highlighter()->setBaseFont(body);
            if (typed)
                QTest::keyClicks(&editor, text);
            else
                editor.setMarkdown(text);
            QCOMPARE(editor.toPlainText(), text);
            const QTextCharFormat format = formatAt(editor, 0, position);
            const MarkdownHighlighter::Colors colors =
                MarkdownHighlighter::colorsFor(editor.palette().color(QPalette::Base).lightness() < 128);
            const QColor foreground = format.hasProperty(QTextFormat::ForegroundBrush)
                                          ? format.foreground().color()
                                          : editor.palette().color(QPalette::Text);
            if (property == u"size") {
                QCOMPARE(format.fontPointSize(), value);
            } else if (property == u"alpha") {
                QVERIFY2(qAbs(foreground.alphaF() - value) < 0.01,
                         qPrintable(QString::number(foreground.alphaF())));
            } else if (property == u"purple") {
                QCOMPARE(foreground, colors.purple);
            } else if (property == u"mono") {
                QCOMPARE(format.fontFamilies().toStringList(),
                         QFontDatabase::systemFont(QFontDatabase::FixedFont).families());
            } else if (property == u"marker") {
                const QColor expected = value == 0 ? colors.blue : value == 1 ? colors.purple : colors.orange;
                QCOMPARE(foreground, expected);
                QCOMPARE(format.fontWeight(), int(QFont::DemiBold));
            } else if (property == u"grey band") {
                const QColor band = format.background().color();
                QVERIFY(format.hasProperty(QTextFormat::BackgroundBrush));
                QVERIFY2(band.hslSaturation() < 40, qPrintable(band.name())); // grey, not a selection's blue
            } else if (property == u"rule" || property == u"rule bar") {
                // A grey bar at 0.4, its marks at 6 pt and all but hidden in it.
                QVERIFY(format.hasProperty(QTextFormat::BackgroundBrush));
                const QColor bar = format.background().color();
                QCOMPARE(bar.rgb(), colors.gray.rgb());
                QVERIFY2(qAbs(bar.alphaF() - 0.4) < 0.01, qPrintable(QString::number(bar.alphaF())));
                QVERIFY(!format.fontStrikeOut());
                if (property == u"rule") {
                    QCOMPARE(format.fontPointSize(), 6.0);
                    QVERIFY2(foreground.alphaF() < 0.15, qPrintable(QString::number(foreground.alphaF())));
                }
            }
        }
    }

    // A rule has room above and below it, from the layout alone: its paragraph keeps the plain format and the
    // undo history holds only what was typed. A rule inside code, or one taken back to text, has none.
    void aRuleHasRoomAboveAndBelow_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("typed");
        QTest::addColumn<bool>("room");
        QTest::newRow("set") << QStringLiteral("a\n---\nb") << false << true;
        QTest::newRow("typed") << QStringLiteral("a\n***\nb") << true << true;
        QTest::newRow("in code") << QStringLiteral("```\n---\n```") << false << false;
    }

    void aRuleHasRoomAboveAndBelow()
    {
        QFETCH(QString, text);
        QFETCH(bool, typed);
        QFETCH(bool, room);
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        editor.resize(400, 300);
        if (typed) {
            const QStringList lines = text.split(u'\n');
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (i > 0)
                    QTest::keyClick(&editor, Qt::Key_Return);
                QTest::keyClicks(&editor, lines.at(i));
            }
        } else {
            editor.openNote(text);
        }
        const int undoSteps = editor.document()->availableUndoSteps();
        QAbstractTextDocumentLayout* layout = editor.document()->documentLayout();
        const QTextBlock rule = editor.document()->findBlockByNumber(1);
        const QRectF rect = layout->blockBoundingRect(rule);
        const QTextLine line = rule.layout()->lineAt(0);
        const qreal spacing = room ? 12 : 0;
        QCOMPARE(line.y(), spacing);
        QCOMPARE(rect.height(), line.height() + 2 * spacing);
        QCOMPARE(rule.blockFormat(), QTextBlockFormat());
        if (!typed)
            QCOMPARE(undoSteps, 0);
        // The paragraph before has no room of its own; the caret and a click follow the rule's line.
        QCOMPARE(editor.document()->firstBlock().layout()->lineAt(0).y(), 0.0);
        const QRect caretBefore = editor.cursorRect(QTextCursor(editor.document()->firstBlock()));
        const QRect caretOnRule = editor.cursorRect(QTextCursor(rule));
        QCOMPARE(caretOnRule.top() - caretBefore.bottom() - 1, int(spacing));
        QCOMPARE(editor.cursorForPosition(caretOnRule.center() + QPoint(20, 0)).block().blockNumber(), 1);
        QCOMPARE(editor.document()->availableUndoSteps(), undoSteps);
        if (!room)
            return;
        // Taken back to text, the line loses its room.
        QTextCursor end(rule);
        end.movePosition(QTextCursor::EndOfBlock);
        editor.setTextCursor(end);
        QTest::keyClick(&editor, Qt::Key_Backspace);
        QTest::keyClick(&editor, Qt::Key_Backspace);
        const QTextBlock text2 = editor.document()->findBlockByNumber(1);
        QCOMPARE(layout->blockBoundingRect(text2).height(), text2.layout()->lineAt(0).height());
        QCOMPARE(text2.layout()->lineAt(0).y(), 0.0);
    }

    // Pictures of a note with rules and a table, light and dark, when TALVO_SCREENSHOTS names a folder.
    void screenshotsOfRulesAndTables()
    {
        if (!Screenshots::wanted())
            QSKIP("TALVO_SCREENSHOTS not set");
        for (const bool dark : {false, true}) {
            ManualScheduler scheduler;
            RealTimeMarkdownEditor editor(scheduler);
            editor.setPalette(Screenshots::schemePalette(dark));
            editor.resize(520, 420);
            editor.setMarkdown(
                QStringLiteral("## Plan\n\nBefore the rule.\n\n---\n\nAfter the rule.\n\n"
                               "| Who | What | When |\n|---|---|---|\n| Ana | Design | Monday |\n"
                               "| Ben | Build | Tuesday |\n\n***\n\n> A quote under a rule.\n"));
            editor.show();
            QVERIFY(QTest::qWaitForWindowExposed(&editor));
            QVERIFY(Screenshots::save(&editor, QStringLiteral("notes"),
                                      dark ? QStringLiteral("rules-and-table-dark")
                                           : QStringLiteral("rules-and-table-light")));
        }
    }

    // A line of pasted data tens of kilobytes long is shown plainly, and a keystroke in it leaves its
    // laid-out lines in place while it is restyled, so the line is laid out once per keystroke, not twice.
    void aVeryLongLineIsShownPlainlyAndLaidOutOnce_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::newRow("bold") << "**bold** ";
        QTest::newRow("links") << "[a](https://e.com) ";
        QTest::newRow("inline code") << "`code` ";
        QTest::newRow("plain words") << "words ";
    }
    void aVeryLongLineIsShownPlainlyAndLaidOutOnce()
    {
        QFETCH(QString, unit);
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        editor.resize(600, 400);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        const QString line = unit.repeated(20'000 / int(unit.size()) + 1);
        editor.setMarkdown(QStringLiteral("# Title\n") + line);
        const QTextBlock block = editor.document()->lastBlock();
        editor.document()->documentLayout()->blockBoundingRect(block);
        QVERIFY(block.layout()->lineCount() > 1);
        int linesWhileRestyled = -1;
        connect(editor.document(), &QTextDocument::contentsChange, &editor,
                [&] { linesWhileRestyled = block.layout()->lineCount(); });
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::EndOfBlock);
        editor.setTextCursor(cursor);
        QTest::keyClick(&editor, Qt::Key_A);
        QCOMPARE(editor.markdown(), QStringLiteral("# Title\n") + line + u'a');
        QVERIFY2(linesWhileRestyled > 0, "the restyle threw the line's layout away");
        for (QTextBlock piece = editor.document()->findBlockByNumber(1); piece.isValid();
             piece = piece.next())
            QVERIFY(piece.layout()->formats().isEmpty());
        QCOMPARE(formatAt(editor, 0, 3).fontWeight(), int(QFont::Bold));
    }

    // A line too long to lay out on every keystroke is held in pieces, whether the host set it or it was
    // pasted: none longer than a piece may be, none starting inside a character, all shown plainly, and the
    // note's text (what the host reads and what is copied) exactly what was given.
    void aVeryLongLineIsHeldInPiecesAndKeepsItsText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("pasted");
        const QString words = QStringLiteral("# Title\n") + QStringLiteral("words ").repeated(4'000) +
                              QStringLiteral("\n**bold**");
        const QString run = QStringLiteral("[").repeated(25'001);
        const QString emoji = u'x' + QString::fromUtf8("\xF0\x9F\x98\x80").repeated(12'000);
        const QString marks = u'x' + QString::fromUtf8("e\xCC\x81").repeated(9'000);
        const QString bold = QStringLiteral("**bold** ").repeated(2'500);
        const QString several = QStringLiteral("short\n") + run + QStringLiteral("\n\n") + words + u'\n';
        for (const bool pasted : {false, true}) {
            const char* how = pasted ? "pasted" : "from the host";
            QTest::addRow("words, %s", how) << words << pasted;
            QTest::addRow("a run without spaces, %s", how) << run << pasted;
            QTest::addRow("characters of two code units, %s", how) << emoji << pasted;
            QTest::addRow("combining marks, %s", how) << marks << pasted;
            QTest::addRow("bold marks, %s", how) << bold << pasted;
            QTest::addRow("several lines, %s", how) << several << pasted;
        }
    }
    void aVeryLongLineIsHeldInPiecesAndKeepsItsText()
    {
        QFETCH(QString, text);
        QFETCH(bool, pasted);
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        QSignalSpy edited(&editor, &RealTimeMarkdownEditor::textEdited);
        if (pasted) {
            QGuiApplication::clipboard()->setText(text);
            editor.paste();
            QVERIFY(!edited.isEmpty());
        } else {
            editor.setMarkdown(text);
        }
        QCOMPARE(editor.markdown(), text);
        QVERIFY(editor.document()->blockCount() > text.count(u'\n') + 1);
        for (QTextBlock block = editor.document()->begin(); block.isValid(); block = block.next()) {
            QVERIFY(block.length() - 1 <= LongLinePieces::longestPiece);
            if (!LongLinePieces::startsAfterSeam(block))
                continue;
            const QChar first = block.text().at(0);
            QVERIFY(!first.isLowSurrogate() && !first.isMark());
            QVERIFY(block.layout()->formats().isEmpty());
            QVERIFY(block.previous().layout()->formats().isEmpty());
        }
        if (text.endsWith(QStringLiteral("**bold**")))
            QCOMPARE(formatAt(editor, editor.document()->blockCount() - 1, 3).fontWeight(), int(QFont::Bold));
        editor.selectAll();
        editor.copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        if (pasted) {
            undoAll(editor);
            QCOMPARE(editor.markdown(), QString());
            redoAll(editor);
            QCOMPARE(editor.markdown(), text);
        }
    }

    // Keys at a seam between two pieces act on the text beyond it, as they would in one line, and undo and
    // redo give back the text before and after them.
    void editingAtASeamActsOnTheText_data()
    {
        QTest::addColumn<bool>("atPieceStart");
        QTest::addColumn<QTestEventList>("keys");
        QTest::addColumn<QString>("expected");
        const auto [line, seam] = longLine();
        const QString start = QStringLiteral("# Title\n");
        const QString text = start + line + QStringLiteral("\nlast");
        const qsizetype at = start.size() + seam;
        const auto keys = [](std::initializer_list<std::pair<Qt::Key, Qt::KeyboardModifiers>> list) {
            QTestEventList events;
            for (const auto& [key, modifiers] : list)
                events.addKeyClick(key, modifiers);
            return events;
        };
        const auto with = [&](qsizetype from, qsizetype removed, const QString& added) {
            return QString(text).replace(from, removed, added);
        };
        QTest::newRow("Backspace at a piece's start")
            << true << keys({{Qt::Key_Backspace, {}}}) << with(at - 1, 1, {});
        QTest::newRow("Delete at a piece's end") << false << keys({{Qt::Key_Delete, {}}}) << with(at, 1, {});
        QTest::newRow("Return at a piece's start")
            << true << keys({{Qt::Key_Return, {}}}) << with(at, 0, QStringLiteral("\n"));
        QTest::newRow("Return at a piece's end, then a letter")
            << false << keys({{Qt::Key_Return, {}}, {Qt::Key_X, {}}}) << with(at, 0, QStringLiteral("\nx"));
        QTest::newRow("a letter at a piece's start")
            << true << keys({{Qt::Key_X, {}}}) << with(at, 0, QStringLiteral("x"));
        QTest::newRow("Left across the seam")
            << true << keys({{Qt::Key_Left, {}}, {Qt::Key_X, {}}}) << with(at - 1, 0, QStringLiteral("x"));
        QTest::newRow("Right across the seam")
            << false << keys({{Qt::Key_Right, {}}, {Qt::Key_X, {}}}) << with(at + 1, 0, QStringLiteral("x"));
        QTest::newRow("Shift+Left across the seam, then a letter")
            << true << keys({{Qt::Key_Left, Qt::ShiftModifier}, {Qt::Key_X, {}}})
            << with(at - 1, 1, QStringLiteral("x"));
        const qsizetype wordBefore = start.size() + line.lastIndexOf(u' ', seam - 2) + 1;
        const qsizetype wordAfter = start.size() + line.indexOf(u' ', seam) + 1;
        QTest::newRow("Ctrl+Backspace at a piece's start")
            << true << keys({{Qt::Key_Backspace, Qt::ControlModifier}})
            << with(wordBefore, at - wordBefore, {});
        QTest::newRow("Ctrl+Delete at a piece's end")
            << false << keys({{Qt::Key_Delete, Qt::ControlModifier}}) << with(at, wordAfter - at, {});
        QTest::newRow("Ctrl+Right across the seam")
            << false << keys({{Qt::Key_Right, Qt::ControlModifier}, {Qt::Key_X, {}}})
            << with(wordAfter, 0, QStringLiteral("x"));
    }
    void editingAtASeamActsOnTheText()
    {
        QFETCH(bool, atPieceStart);
        QFETCH(QTestEventList, keys);
        QFETCH(QString, expected);
        const auto [line, seam] = longLine();
        const QString text = QStringLiteral("# Title\n") + line + QStringLiteral("\nlast");
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        QSignalSpy edited(&editor, &RealTimeMarkdownEditor::textEdited);
        editor.setMarkdown(text);
        placeCaret(editor, QStringLiteral("# Title\n").size() + seam, atPieceStart);
        keys.simulate(&editor);
        QCOMPARE(editor.markdown(), expected);
        QVERIFY(!edited.isEmpty());
        undoAll(editor);
        QCOMPARE(editor.markdown(), text);
        redoAll(editor);
        QCOMPARE(editor.markdown(), expected);
    }

    // Where a piece was emptied of its text, a line break typed, pasted or put by an input method is a line
    // break of the note.
    void aLineBreakInAnEmptiedPieceIsKept_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("typed") << "typed";
        QTest::newRow("pasted") << "pasted";
        QTest::newRow("from an input method") << "input method";
    }
    void aLineBreakInAnEmptiedPieceIsKept()
    {
        QFETCH(QString, how);
        const auto [line, seam] = longLine(4'000);
        const QList<qsizetype> starts = LongLinePieces::pieceStarts(line);
        QVERIFY(starts.size() >= 2);
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        editor.setMarkdown(line);
        QTextCursor piece(editor.document()->findBlockByNumber(1));
        piece.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        editor.setTextCursor(piece);
        QTest::keyClick(&editor, Qt::Key_Delete);
        QCoreApplication::processEvents();
        // The caret comes back to where the piece was, as after a click.
        editor.moveCursor(QTextCursor::Start);
        editor.setTextCursor(QTextCursor(editor.document()->findBlockByNumber(1)));
        if (how == u"pasted") {
            QGuiApplication::clipboard()->setText(QStringLiteral("\nx"));
            editor.paste();
        } else if (how == u"typed") {
            QTest::keyClick(&editor, Qt::Key_Return);
            QTest::keyClick(&editor, Qt::Key_X);
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(QStringLiteral("\nx"));
            QCoreApplication::sendEvent(&editor, &commit);
        }
        const QString expected = line.left(seam) + QStringLiteral("\nx") + line.mid(starts.at(1));
        QCOMPARE(editor.markdown(), expected);
        undoAll(editor);
        QCOMPARE(editor.markdown(), line);
        redoAll(editor);
        QCOMPARE(editor.markdown(), expected);
    }

    // A piece emptied of its text and what comes right after it, in the same turn of the event loop (a busy
    // moment, keys sent by a program), or what replaces the piece's text: the line break is a line break of
    // the note, drawn and saved alike, and nothing of the seam reaches the next note opened in the editor.
    void whatArrivesRightAfterAPieceIsEmptiedIsKept_data()
    {
        QTest::addColumn<QString>("emptied");
        QTest::addColumn<QString>("arrives");
        for (const char* emptied : {"Delete", "Cut", "replaced", "context menu Delete", "context menu Cut"})
            for (const char* arrives :
                 {"typed", "typed, a Return before it", "input method", "input method composing", "pasted"})
                QTest::addRow("%s, %s", emptied, arrives) << emptied << arrives;
        QTest::newRow("Delete, dropped") << "Delete"
                                         << "dropped";
        // A program over the accessibility bus (a screen reader, a dictation tool) deleting and inserting.
        QTest::newRow("accessibility, accessibility") << "accessibility"
                                                      << "accessibility";
        QTest::newRow("accessibility, typed") << "accessibility"
                                              << "typed";
        QTest::newRow("Delete, accessibility") << "Delete"
                                               << "accessibility";
    }
    void whatArrivesRightAfterAPieceIsEmptiedIsKept()
    {
        QFETCH(QString, emptied);
        QFETCH(QString, arrives);
        const auto [line, seam] = longLine(4'000);
        const QList<qsizetype> starts = LongLinePieces::pieceStarts(line);
        QVERIFY(starts.size() >= 2);
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        editor.resize(500, 300);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.setMarkdown(line);
        QTextCursor piece(editor.document()->findBlockByNumber(1));
        piece.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        editor.setTextCursor(piece);
        // No turn of the event loop from here on until every key is in.
        if (emptied == u"Delete")
            QTest::keyClick(&editor, Qt::Key_Delete);
        else if (emptied == u"Cut")
            QTest::keyClick(&editor, Qt::Key_X, Qt::ControlModifier);
        else if (emptied.startsWith(u"context menu"))
            QVERIFY(chooseFromContextMenu(editor, emptied.endsWith(u"Cut") ? QStringLiteral("edit-cut")
                                                                           : QStringLiteral("edit-delete")));
        QAccessibleEditableTextInterface* accessible =
            QAccessible::queryAccessibleInterface(&editor)->editableTextInterface();
        QVERIFY(accessible);
        if (emptied == u"accessibility")
            accessible->deleteText(piece.selectionStart(), piece.selectionEnd());
        QString arrived = QStringLiteral("x\ny");
        if (arrives == u"typed") {
            QTest::keyClick(&editor, Qt::Key_X);
            QTest::keyClick(&editor, Qt::Key_Return);
            QTest::keyClick(&editor, Qt::Key_Y);
        } else if (arrives == u"typed, a Return before it") {
            QTest::keyClick(&editor, Qt::Key_X);
            QTest::keyClick(&editor, Qt::Key_Left);
            QTest::keyClick(&editor, Qt::Key_Return);
            arrived = QStringLiteral("\nx");
        } else if (arrives == u"input method") {
            QInputMethodEvent commit;
            commit.setCommitString(QStringLiteral("x\ny"));
            QCoreApplication::sendEvent(&editor, &commit);
        } else if (arrives == u"input method composing") {
            // The words and a composition begun after them in one event, then the composition given up.
            QInputMethodEvent commit(QStringLiteral("zz"), {});
            commit.setCommitString(QStringLiteral("x\ny"));
            QCoreApplication::sendEvent(&editor, &commit);
            QInputMethodEvent end;
            QCoreApplication::sendEvent(&editor, &end);
        } else if (arrives == u"accessibility") {
            accessible->insertText(editor.textCursor().position(), QStringLiteral("x\ny"));
        } else if (arrives == u"pasted") {
            QGuiApplication::clipboard()->setText(QStringLiteral("x\ny"));
            QTest::keyClick(&editor, Qt::Key_V, Qt::ControlModifier);
        } else {
            // Dragged from another program and dropped at the caret.
            QMimeData data;
            data.setText(QStringLiteral("x\ny"));
            editor.ensureCursorVisible();
            const QPoint at = editor.cursorRect().center();
            QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
            QCoreApplication::sendEvent(editor.viewport(), &enter);
            QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, {});
            QCoreApplication::sendEvent(editor.viewport(), &move);
            QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
            QCoreApplication::sendEvent(editor.viewport(), &drop);
            QVERIFY(drop.isAccepted());
        }
        QCoreApplication::processEvents();
        const QString expected = line.left(seam) + arrived + line.mid(starts.at(1));
        QCOMPARE(editor.markdown(), expected);
        QCOMPARE(drawnLines(*editor.document()), expected.split(u'\n'));
        undoAll(editor);
        QCOMPARE(editor.markdown(), line);
        redoAll(editor);
        QCOMPARE(editor.markdown(), expected);
        QCOMPARE(drawnLines(*editor.document()), expected.split(u'\n'));

        // The next note, and a long line pasted into it.
        editor.openNote(QStringLiteral("a\nb"));
        QCOMPARE(editor.markdown(), QStringLiteral("a\nb"));
        editor.moveCursor(QTextCursor::End);
        QGuiApplication::clipboard()->setText(line);
        editor.paste();
        QCoreApplication::processEvents();
        QCOMPARE(editor.markdown(), QStringLiteral("a\nb") + line);
    }

    // An input method that commits text over a whole piece selected and replaces characters of the note
    // around the caret in the same event: the range is counted in the note's characters, as in the line held
    // whole, and a line break typed later into the committed text is a line break of the note, drawn and
    // saved alike.
    void aCommitReplacingARangeOverAPieceIsKept_data()
    {
        QTest::addColumn<int>("replacementStart");
        QTest::addColumn<int>("replacementLength");
        QTest::newRow("nothing replaced") << 0 << 0;
        QTest::newRow("the characters before") << -2 << 2;
        QTest::newRow("the characters after") << 0 << 2;
        QTest::newRow("characters on both sides") << -1 << 3;
    }
    void aCommitReplacingARangeOverAPieceIsKept()
    {
        QFETCH(int, replacementStart);
        QFETCH(int, replacementLength);
        const auto [line, seam] = longLine(4'000);
        const QList<qsizetype> starts = LongLinePieces::pieceStarts(line);
        QVERIFY(starts.size() >= 2);
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        editor.setMarkdown(line);
        QTextCursor piece(editor.document()->findBlockByNumber(1));
        piece.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        editor.setTextCursor(piece);
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("xy"), replacementStart, replacementLength);
        QCoreApplication::sendEvent(&editor, &commit);
        QTest::keyClick(&editor, Qt::Key_Left);
        QTest::keyClick(&editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        const QString rest = line.left(seam) + line.mid(starts.at(1));
        const qsizetype from = seam + replacementStart;
        const QString expected =
            rest.left(from) + QStringLiteral("x\ny") + rest.mid(from + replacementLength);
        QCOMPARE(editor.markdown(), expected);
        QCOMPARE(drawnLines(*editor.document()), expected.split(u'\n'));
        undoAll(editor);
        QCOMPARE(editor.markdown(), line);
        redoAll(editor);
        QCOMPARE(editor.markdown(), expected);
        QCOMPARE(drawnLines(*editor.document()), expected.split(u'\n'));
    }

    // A program that empties a piece and writes into it in one edit of its own: a line break in what it
    // wrote, or typed later into it, is a line break of the note, drawn and saved alike.
    void whatAProgramWritesOverAPieceInOneEditIsKept_data()
    {
        QTest::addColumn<QString>("written");
        QTest::newRow("words") << QStringLiteral("xy");
        QTest::newRow("two lines") << QStringLiteral("x\ny");
        QTest::newRow("a line break first") << QStringLiteral("\ny");
        QTest::newRow("a line break alone") << QStringLiteral("\n");
        QTest::newRow("a blank line first") << QStringLiteral("\n\ny");
    }
    void whatAProgramWritesOverAPieceInOneEditIsKept()
    {
        QFETCH(QString, written);
        const auto [line, seam] = longLine(4'000);
        const QList<qsizetype> starts = LongLinePieces::pieceStarts(line);
        QVERIFY(starts.size() >= 2);
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        editor.setMarkdown(line);
        QTextCursor piece(editor.document()->findBlockByNumber(1));
        piece.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        piece.beginEditBlock();
        piece.removeSelectedText();
        piece.insertText(written);
        piece.endEditBlock();
        const QString rest = line.mid(starts.at(1));
        QCOMPARE(editor.markdown(), line.left(seam) + written + rest);
        QCOMPARE(drawnLines(*editor.document()), editor.markdown().split(u'\n'));
        editor.setTextCursor(piece);
        QTest::keyClick(&editor, Qt::Key_Left);
        QTest::keyClick(&editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        const QString expected = line.left(seam) + written.chopped(1) + u'\n' + written.right(1) + rest;
        QCOMPARE(editor.markdown(), expected);
        QCOMPARE(drawnLines(*editor.document()), expected.split(u'\n'));
        undoAll(editor);
        QCOMPARE(editor.markdown(), line);
        redoAll(editor);
        QCOMPARE(drawnLines(*editor.document()), expected.split(u'\n'));
    }

    // An edit that removes a real line break next to a seam takes that seam with it: the lines it joined are
    // drawn as the one line they are saved as, however the range was chosen and however it was replaced.
    void aRemovedLineBreakTakesTheSeamBesideIt_data()
    {
        QTest::addColumn<QString>("range");
        QTest::addColumn<QString>("how");
        for (const char* how : {"Delete", "a letter", "input method", "pasted", "context menu Delete",
                                "context menu Cut", "a program's own cursor"}) {
            QTest::addRow("triple click on the last piece, %s", how) << "triple click" << how;
            QTest::addRow("the line before with the first piece, %s", how) << "up to a seam" << how;
        }
    }
    void aRemovedLineBreakTakesTheSeamBesideIt()
    {
        QFETCH(QString, range);
        QFETCH(QString, how);
        const QString line = longLine().first;
        const QString text = QStringLiteral("# Title\n") + line + QStringLiteral("\n# Next");
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        editor.resize(500, 300);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.setMarkdown(text);
        QTextDocument& document = *editor.document();
        const QTextBlock lastPiece = document.lastBlock().previous();
        QVERIFY(LongLinePieces::startsAfterSeam(lastPiece));
        // A program removes the range through a cursor of its own: the selection stays as it is.
        const bool program = how == u"a program's own cursor";
        QTextCursor selection(&document);
        if (range == u"triple click" && program) {
            selection.setPosition(lastPiece.position());
            selection.setPosition(lastPiece.next().position(), QTextCursor::KeepAnchor);
        } else if (range == u"triple click") {
            QTextCursor inside(lastPiece);
            inside.movePosition(QTextCursor::NextCharacter, QTextCursor::MoveAnchor, 2);
            editor.setTextCursor(inside);
            editor.ensureCursorVisible();
            const QPoint point = editor.cursorRect().center();
            QTest::mouseDClick(editor.viewport(), Qt::LeftButton, {}, point);
            QTest::mouseClick(editor.viewport(), Qt::LeftButton, {}, point);
            QCOMPARE(editor.textCursor().selectionStart(), lastPiece.position());
            QCOMPARE(editor.textCursor().selectionEnd(), lastPiece.next().position());
            selection = editor.textCursor();
        } else {
            const QTextBlock firstPiece = document.findBlockByNumber(1);
            selection.setPosition(4);
            selection.setPosition(firstPiece.position() + firstPiece.length() - 1, QTextCursor::KeepAnchor);
            if (!program)
                editor.setTextCursor(selection);
        }
        const qsizetype from = LongLinePieces::textPosition(document, selection.selectionStart());
        const qsizetype to = LongLinePieces::textPosition(document, selection.selectionEnd());
        QString inserted;
        if (program) {
            selection.removeSelectedText();
        } else if (how == u"Delete") {
            QTest::keyClick(&editor, Qt::Key_Delete);
        } else if (how.startsWith(u"context menu")) {
            QVERIFY(chooseFromContextMenu(editor, how.endsWith(u"Cut") ? QStringLiteral("edit-cut")
                                                                       : QStringLiteral("edit-delete")));
        } else if (how == u"a letter") {
            QTest::keyClick(&editor, Qt::Key_Z);
            inserted = QStringLiteral("z");
        } else if (how == u"input method") {
            QInputMethodEvent commit;
            commit.setCommitString(QStringLiteral("z"));
            QCoreApplication::sendEvent(&editor, &commit);
            inserted = QStringLiteral("z");
        } else {
            QGuiApplication::clipboard()->setText(QStringLiteral("z"));
            QTest::keyClick(&editor, Qt::Key_V, Qt::ControlModifier);
            inserted = QStringLiteral("z");
        }
        const QString expected = QString(text).replace(from, to - from, inserted);
        QCOMPARE(editor.markdown(), expected);
        // Drawn as saved: no paragraph of its own where the line break was.
        QCOMPARE(drawnLines(*editor.document()), expected.split(u'\n'));
        // On either side of what replaced the range.
        const auto seamWhereTheBreakWas = [&] {
            for (const qsizetype edge : {from, from + inserted.size()}) {
                const int at = LongLinePieces::documentPosition(document, edge);
                const QTextBlock block = document.findBlock(at);
                if ((block.position() + block.length() - 1 == at &&
                     LongLinePieces::startsAfterSeam(block.next())) ||
                    (block.position() == at && LongLinePieces::startsAfterSeam(block)))
                    return true;
            }
            return false;
        };
        QVERIFY(!seamWhereTheBreakWas());
        undoAll(editor);
        QCOMPARE(editor.markdown(), text);
        redoAll(editor);
        QCOMPARE(editor.markdown(), expected);
        QVERIFY(!seamWhereTheBreakWas());
    }

    // A line ended by a carriage return (a file with CR+LF or CR line ends) is pieced as the document holds
    // it: no piece is left empty in front of the line break, set by the host or pasted.
    void aLineEndedByACarriageReturnLeavesNoEmptyPiece_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("pasted");
        // Pieces end after the spaces at 8,000 and 16,000.
        const QString line = QStringLiteral("abc ").repeated(4'000);
        for (const bool pasted : {false, true}) {
            const char* how = pasted ? "pasted" : "from the host";
            QTest::addRow("CR+LF, %s", how) << line + QStringLiteral("\r\nnext\r\n") << pasted;
            QTest::addRow("lone CR, %s", how) << line + QStringLiteral("\rnext\r") + line << pasted;
            QTest::addRow("paragraph separator, %s", how)
                << line + QChar::ParagraphSeparator + QStringLiteral("next") << pasted;
        }
    }
    void aLineEndedByACarriageReturnLeavesNoEmptyPiece()
    {
        QFETCH(QString, text);
        QFETCH(bool, pasted);
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        if (pasted) {
            QGuiApplication::clipboard()->setText(text);
            editor.paste();
        } else {
            editor.setMarkdown(text);
        }
        QPlainTextEdit whole;
        whole.setPlainText(text);
        QCOMPARE(editor.markdown(), whole.toPlainText());
        QCOMPARE(drawnLines(*editor.document()), whole.toPlainText().split(u'\n'));
        // Typed at the start of the line after the long one, as in the line held whole.
        placeCaret(editor, whole.toPlainText().indexOf(QStringLiteral("next")), false);
        whole.setTextCursor(whole.document()->find(QStringLiteral("next")));
        whole.moveCursor(QTextCursor::StartOfBlock);
        for (QPlainTextEdit* edit : {static_cast<QPlainTextEdit*>(&editor), &whole}) {
            QTest::keyClick(edit, Qt::Key_X);
            QTest::keyClick(edit, Qt::Key_Return);
        }
        QCOMPARE(editor.markdown(), whole.toPlainText());
        QCOMPARE(drawnLines(*editor.document()), whole.toPlainText().split(u'\n'));
    }

    // However a program changed the document, the next note opened in the editor takes nothing of it.
    void theNextNoteTakesNoFormatFromTheLast()
    {
        const auto [line, seam] = longLine(4'000);
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        editor.setMarkdown(line);
        // Text put straight into the document where a piece was: it takes the seam's format.
        QTextCursor piece(editor.document()->findBlockByNumber(1));
        piece.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        piece.removeSelectedText();
        piece.insertText(QStringLiteral("x"));
        editor.setTextCursor(piece);
        const QString next = QStringLiteral("one\ntwo\n\nthree");
        editor.openNote(next);
        QCOMPARE(editor.markdown(), next);
        editor.moveCursor(QTextCursor::End);
        QGuiApplication::clipboard()->setText(line);
        editor.paste();
        QCOMPARE(editor.markdown(), next + line);
        QCOMPARE(drawnLines(*editor.document()), QString(next + line).split(u'\n'));
    }

    // Keys pressed around the seams of a line in pieces change the text and move the caret exactly as they do
    // in the same line held whole, cutting and pasting included; undo and redo give back the text before and
    // after them.
    void keysAroundSeamsActAsInAnUnbrokenLine() { actAsInAnUnbrokenLine(20261213, 1, false); }

    // The same with several keys in each turn of the event loop, as they come from a busy program or from
    // keys sent by another one, with whole pieces selected (as a click and a drag would) between them, and
    // with edits from the context menu, an input method, a drop, and a find and replace made by a program:
    // after each turn the text, the caret, the lines as drawn and, after the run, another note opened in the
    // same editor are as they would be with the line held whole. More seeds: TALVO_EDITOR_SEEDS=<how many>.
    void keysInOneTurnActAsInAnUnbrokenLine_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("batch");
        const int seeds = std::max(3, qEnvironmentVariableIntValue("TALVO_EDITOR_SEEDS"));
        for (int seed = 1; seed <= seeds; ++seed)
            for (const int batch : {3, 8})
                QTest::addRow("seed %d, %d keys a turn", seed, batch) << quint32(seed) << batch;
    }
    void keysInOneTurnActAsInAnUnbrokenLine()
    {
        QFETCH(quint32, seed);
        QFETCH(int, batch);
        actAsInAnUnbrokenLine(seed, batch, true);
    }

    // Find matches text that runs across a seam, forwards and backwards, whatever its case, and finds what
    // it finds in a short note.
    void findMatchesAcrossASeam()
    {
        const auto [line, seam] = longLine();
        const QString text = QStringLiteral("# Title\n") + line;
        const qsizetype at = QStringLiteral("# Title\n").size() + seam - 4;
        const QString across = text.mid(at, 8);
        QCOMPARE(text.count(across), 1);
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        editor.setMarkdown(text);
        const auto selected = [&editor] {
            const QTextCursor cursor = editor.textCursor();
            return std::pair{
                LongLinePieces::textPosition(*editor.document(), cursor.selectionStart()),
                LongLinePieces::text(*editor.document(), cursor.selectionStart(), cursor.selectionEnd())};
        };
        QVERIFY(editor.findText(across.toUpper()));
        QCOMPARE(selected(), std::pair(at, across));
        QVERIFY(!editor.findText(across));
        editor.moveCursor(QTextCursor::End);
        QVERIFY(editor.findText(across, QTextDocument::FindBackward));
        QCOMPARE(selected(), std::pair(at, across));
        QVERIFY(!editor.findText(across.toUpper(), QTextDocument::FindCaseSensitively));
        // Backwards from inside the match, as in a short note: the match begins before the caret.
        placeCaret(editor, at + 2, false);
        QPlainTextEdit whole;
        whole.setPlainText(text);
        QTextCursor caret(whole.document());
        caret.setPosition(int(at + 2));
        whole.setTextCursor(caret);
        QVERIFY(whole.find(across, QTextDocument::FindBackward));
        QVERIFY(editor.findText(across, QTextDocument::FindBackward));
        QCOMPARE(selected(), std::pair(at, across));
    }

    void onlyWebAndMailLinksOpen_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "[a](https://example.com)" << true;
        QTest::newRow("mailto") << "[a](mailto:me@example.com)" << true;
        QTest::newRow("angle http") << "<http://example.com>" << true;
        QTest::newRow("file") << "[a](file:///etc/passwd)" << false;
        QTest::newRow("javascript") << "[a](javascript:alert(1))" << false;
        QTest::newRow("relative") << "[a](notes/other.md)" << false;
    }
    void onlyWebAndMailLinksOpen()
    {
        QFETCH(QString, line);
        QFETCH(bool, opens);
        QCOMPARE(MarkdownHighlighter::linkAt(line, 1).has_value(), opens);
    }

    // The rows as a shape: "#" a section header, "c" a command, "-" a rule, "0" the empty-result text. A rule
    // closes each section's group but the last section's.
    void slashMenuFiltersItsCatalogue_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QStringList>("headers");
        QTest::newRow("all") << "" << 17 << "#cccccc-#ccccc-#cccccc"
                             << QStringList{"Basic Blocks", "Formatting", "Media & Blocks"};
        QTest::newRow("bold") << "bold" << 1 << "#c-" << QStringList{"Formatting"};
        QTest::newRow("block sections")
            << "block" << 12 << "#cccccc-#cccccc" << QStringList{"Basic Blocks", "Media & Blocks"};
        QTest::newRow("nothing") << "zzzz" << 0 << "0" << QStringList{};
    }
    void slashMenuFiltersItsCatalogue()
    {
        QFETCH(QString, search);
        QFETCH(int, count);
        QFETCH(QString, shape);
        QFETCH(QStringList, headers);
        SlashCommandMenu menu;
        menu.searchField()->setText(search);
        QCOMPARE(menu.listedCommands().size(), count);
        QString rows;
        QStringList titles;
        for (int row = 0; row < menu.list()->count(); ++row) {
            const QListWidgetItem* item = menu.list()->item(row);
            if (item->flags() & Qt::ItemIsEnabled) {
                rows += u'c';
            } else if (SlashCommand::sectionTitles().contains(item->text())) {
                rows += u'#';
                titles << item->text();
            } else {
                rows += item->text().isEmpty() ? u'-' : u'0';
            }
        }
        QCOMPARE(rows, shape);
        QCOMPARE(titles, headers);
        if (count == 0) {
            QCOMPARE(menu.list()->count(), 1);
            QCOMPARE(menu.list()->item(0)->text(), QStringLiteral("No matching commands"));
        }
    }

    // At the top of its list the menu's scroll thumb is drawn at the top, in the text's colour, over a track
    // that keeps the menu's background, so it never reads as a list scrolled to its end.
    void theSlashMenusThumbStandsOutFromItsTrack_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void theSlashMenusThumbStandsOutFromItsTrack()
    {
        QFETCH(bool, dark);
        SlashCommandMenu menu;
        QPalette palette = menu.palette();
        const QColor text = dark ? QColor(235, 235, 240) : QColor(29, 29, 31);
        palette.setColor(QPalette::Window, dark ? QColor(36, 36, 38) : QColor(246, 246, 246));
        palette.setColor(QPalette::Base, dark ? QColor(28, 28, 30) : QColor(255, 255, 255));
        palette.setColor(QPalette::Text, text);
        palette.setColor(QPalette::WindowText, text);
        menu.setPalette(palette);
        menu.show();
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        const QScrollBar* bar = menu.list()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), 0);
        const QImage image = menu.grab(QRect(bar->mapTo(&menu, QPoint(0, 0)), bar->size())).toImage();
        const int x = image.width() / 2;
        const QColor thumb = image.pixelColor(x, 14);
        const QColor track = image.pixelColor(x, image.height() - 10);
        const auto distance = [&text](const QColor& colour) {
            return qAbs(colour.lightness() - text.lightness());
        };
        QVERIFY2(distance(thumb) + 40 < distance(track), qPrintable(thumb.name() + u' ' + track.name()));
    }

    void aTypedSlashOpensOneMenuAndAChoiceReplacesIt()
    {
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QTest::keyClicks(&editor, QStringLiteral("word "));
        typeSlash(editor, scheduler);
        QVERIFY(editor.slashMenu());
        QVERIFY(editor.slashMenu()->isVisible());
        QTest::keyClicks(editor.slashMenu()->searchField(), QStringLiteral("heading 2"));
        QTest::keyClick(editor.slashMenu()->searchField(), Qt::Key_Return);
        QCOMPARE(editor.markdown(), QStringLiteral("word ## "));
        QCOMPARE(editor.textCursor().position(), 8);
        // Undo takes the insertion back to the slash, then the slash itself; redo brings both again.
        editor.undo();
        QCOMPARE(editor.markdown(), QStringLiteral("word /"));
        editor.redo();
        QCOMPARE(editor.markdown(), QStringLiteral("word ## "));
    }

    // Two slashes typed within the menu's short wait open one menu, for the second.
    void twoQuickSlashesOpenOneMenu()
    {
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QTest::keyClick(&editor, Qt::Key_Slash);
        scheduler.advance(0.03);
        QTest::keyClick(&editor, Qt::Key_Slash);
        QCOMPARE(editor.findChildren<SlashCommandMenu*>().size(), 0);
        scheduler.advance(0.05);
        QCOMPARE(editor.findChildren<SlashCommandMenu*>().size(), 1);
        QVERIFY(editor.slashMenu()->isVisible());
        scheduler.advance(1.0);
        QCOMPARE(editor.findChildren<SlashCommandMenu*>().size(), 1);
        QTest::keyClick(editor.slashMenu()->searchField(), Qt::Key_Escape);
        QCOMPARE(editor.markdown(), QStringLiteral("//"));
    }

    // The menu opens after a pause, also in the middle of a sentence. What is typed after the slash is the
    // person's words unless a block is chosen: a space or Enter after a search that names no block closes the
    // menu, and a close without a choice puts what was typed into the note, the caret after it.
    void wordsTypedIntoTheMenuStayInTheNote_data()
    {
        QTest::addColumn<QString>("keys"); // "\n" is Enter, "\x1b" Escape
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::newRow("a word that names no block") << "b c"
                                                    << "a/b c" << 5;
        QTest::newRow("words after a section's name") << "or more"
                                                      << "a/or more" << 9;
        QTest::newRow("Enter after no block") << "xyz\nnext"
                                              << "a/xyz\nnext" << 10;
        QTest::newRow("Escape") << "hea\x1b."
                                << "a/hea." << 6;
        QTest::newRow("a block chosen") << "bold\n"
                                        << "a****" << 3;
    }
    void wordsTypedIntoTheMenuStayInTheNote()
    {
        QFETCH(QString, keys);
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QTest::keyClick(&editor, Qt::Key_A);
        typeSlash(editor, scheduler);
        QVERIFY(editor.slashMenu());
        for (const QChar key : keys) {
            // The open menu takes the keyboard.
            QWidget* target = editor.slashMenu() && editor.slashMenu()->isVisible()
                                  ? static_cast<QWidget*>(editor.slashMenu()->searchField())
                                  : &editor;
            if (key == u'\n')
                QTest::keyClick(target, Qt::Key_Return);
            else if (key == u'\x1b')
                QTest::keyClick(target, Qt::Key_Escape);
            else
                QTest::keyClick(target, key.toLatin1());
        }
        QTEST(editor.markdown(), "text");
        QVERIFY(!editor.slashMenu() || !editor.slashMenu()->isVisible());
        QTEST(editor.textCursor().position(), "caret");
    }

    void everyBlockInsertsItsTextAtTheCaret_data()
    {
        QTest::addColumn<int>("index");
        const QList<SlashCommand>& all = SlashCommand::catalogue();
        QCOMPARE(all.size(), 17);
        for (int i = 0; i < all.size(); ++i)
            QTest::newRow(qPrintable(all[i].title)) << i;
    }
    void everyBlockInsertsItsTextAtTheCaret()
    {
        QFETCH(int, index);
        const SlashCommand command = SlashCommand::catalogue().at(index);
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        editor.setMarkdown(QStringLiteral("before\nafter"));
        QTextCursor cursor = editor.textCursor();
        cursor.setPosition(7);
        editor.setTextCursor(cursor);
        QTest::keyClicks(&editor, QStringLiteral("x /"));
        editor.insertSlashCommand(command);
        QCOMPARE(editor.markdown(),
                 QStringLiteral("before\nx ") + command.insertText + QStringLiteral("after"));
        QCOMPARE(editor.textCursor().selectionStart(), 9 + command.cursorOffset);
        QCOMPARE(editor.textCursor().selectedText().size(), command.selectionLength);
    }

    // Replacing the whole text (an applied template) is one edit: one undo gives back the earlier text
    // exactly and one redo the new, whether either is held in pieces or not.
    void replacingTheWholeTextIsOneUndoableEdit_data()
    {
        QTest::addColumn<QString>("earlier");
        QTest::addColumn<QString>("replacement");
        const QString shortText = QStringLiteral("# Notes\nAsk Dana about the budget");
        const QString longText = QStringLiteral("intro\n") + longLine().first + QStringLiteral("\nlast");
        const QString answer = QStringLiteral("## Decisions\nShip on Friday.");
        QTest::newRow("short by short") << shortText << answer;
        QTest::newRow("long by short") << longText << answer;
        QTest::newRow("short by long") << shortText << longText;
        QTest::newRow("long by long") << longText << QString(longText).replace(u'w', u'v');
    }
    void replacingTheWholeTextIsOneUndoableEdit()
    {
        QFETCH(QString, earlier);
        QFETCH(QString, replacement);
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        editor.setMarkdown(earlier);
        QSignalSpy edited(&editor, &RealTimeMarkdownEditor::textEdited);
        editor.replaceMarkdown(replacement);
        QCOMPARE(editor.markdown(), replacement);
        QCOMPARE(edited.size(), 1);
        editor.undo();
        QCOMPARE(editor.markdown(), earlier);
        QVERIFY(edited.size() > 1);
        QVERIFY(!editor.document()->isUndoAvailable());
        const qsizetype undone = edited.size();
        editor.redo();
        QCOMPARE(editor.markdown(), replacement);
        QVERIFY(edited.size() > undone);
    }

    void undoRestoresTheTypedTextExactly()
    {
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        editor.setMarkdown(QStringLiteral("start"));
        editor.moveCursor(QTextCursor::End);
        const QStringList steps = {QStringLiteral(" **bold**"), QStringLiteral(" and `code`")};
        for (const QString& step : steps) {
            QTest::keyClicks(&editor, step);
            QTest::keyClick(&editor, Qt::Key_Return);
        }
        QTest::keyClicks(&editor, QStringLiteral("# Heading"));
        const QString typed = editor.markdown();
        QCOMPARE(typed, QStringLiteral("start **bold**\n and `code`\n# Heading"));
        while (editor.document()->isUndoAvailable())
            editor.undo();
        QCOMPARE(editor.markdown(), QStringLiteral("start"));
        while (editor.document()->isRedoAvailable())
            editor.redo();
        QCOMPARE(editor.markdown(), typed);
    }

    void insertionsPlaceTheCaretOrSelectThePlaceholder_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<int>("caret");
        QTest::newRow("link") << "Link"
                              << "" << 1;
        QTest::newRow("table") << "Table"
                               << "Header 1" << 10;
        QTest::newRow("divider") << "Divider"
                                 << "" << 1;
    }
    void insertionsPlaceTheCaretOrSelectThePlaceholder()
    {
        QFETCH(QString, title);
        QFETCH(QString, selected);
        QFETCH(int, caret);
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        QTest::keyClick(&editor, Qt::Key_Slash);
        for (const SlashCommand& command : SlashCommand::catalogue())
            if (command.title == title)
                editor.insertSlashCommand(command);
        QCOMPARE(editor.textCursor().selectedText(), selected);
        QCOMPARE(editor.textCursor().position(), caret);
    }

    void aSlashRightAfterAnInsertionOpensNoMenu()
    {
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QTest::keyClick(&editor, Qt::Key_Slash);
        editor.insertSlashCommand(SlashCommand::catalogue().first());
        typeSlash(editor, scheduler);
        QVERIFY(!editor.slashMenu());
        scheduler.advance(1.0);
        QTest::keyClick(&editor, Qt::Key_Left);
        QTest::keyClick(&editor, Qt::Key_Right);
        scheduler.advance(0.05);
        QVERIFY(editor.slashMenu());
        QTest::keyClick(editor.slashMenu()->searchField(), Qt::Key_Escape);
        QCOMPARE(editor.markdown(), QStringLiteral("# /"));
    }

    // The host's text, edited, is the same text with the edit: no-break spaces stay no-break spaces.
    void hostTextReplacesOnlyWhenItDiffersAndIsNotAnEdit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "# Title\n\nbody";
        const QString nbsp(QChar::Nbsp);
        QTest::newRow("no-break spaces") << QStringLiteral("# Prix%1: 10%1€\n\nbody").arg(nbsp);
        QTest::newRow("no-break spaces in a long line")
            << QStringLiteral("# Prix%1: 10%1€\n").arg(nbsp) +
                   QStringLiteral("mot%1").arg(nbsp).repeated(4'000);
    }
    void hostTextReplacesOnlyWhenItDiffersAndIsNotAnEdit()
    {
        QFETCH(QString, text);
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        QSignalSpy edited(&editor, &RealTimeMarkdownEditor::textEdited);
        editor.setMarkdown(text);
        QCOMPARE(edited.size(), 0);
        QCOMPARE(editor.markdown(), text);
        QTest::keyClicks(&editor, QStringLiteral("x"));
        QCOMPARE(edited.size(), 1);
        QCOMPARE(editor.markdown(), u'x' + text);
        QVERIFY(editor.document()->isUndoAvailable());
        editor.setMarkdown(editor.markdown());
        QVERIFY(editor.document()->isUndoAvailable());
    }

    // The undo history is the note's own: another note opened in the editor, even with the same text (two
    // empty notes), starts afresh, so undo never brings back what was typed in the one before.
    void anotherNoteStartsAFreshHistory()
    {
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        QSignalSpy edited(&editor, &RealTimeMarkdownEditor::textEdited);
        editor.openNote(QString());
        QTest::keyClicks(&editor, QStringLiteral("draft"));
        editor.selectAll();
        QTest::keyClick(&editor, Qt::Key_Delete);
        editor.openNote(QString());
        QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(editor.markdown(), QString());
        QVERIFY(!editor.document()->isUndoAvailable());
        QVERIFY(!editor.document()->isRedoAvailable());
        QCOMPARE(edited.size(), 6);
    }
};

QTEST_MAIN(TestMarkdownEditor)
#include "tst_markdown_editor.moc"
