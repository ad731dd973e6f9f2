/*
 * Presses one delete-to-line-end key in two editors, a plain one that holds a very long line whole
 * and the markdown editor that holds it in pieces, and compares the results. The rows count
 * positions in the plain text; LongLinePieces converts them to document positions of the pieced
 * editor and back, since a seam takes a position of its own there. After the key, text and caret
 * must agree, and one undo must restore the pieced text.
 */
#include "notes/LongLinePieces.h"
#include "notes/RealTimeMarkdownEditor.h"
#include "scheduler/ManualScheduler.h"

#include <QPlainTextEdit>
#include <QtTest>

// Keys of a Linux desktop's bindings that act on the line (Ctrl+K deletes to its end): in a line held in
// pieces they act as in the same line held whole. They need the X11 bindings, which the offscreen platform
// lacks.
class TestMarkdownEditorX11 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deletingToTheLineEndActsOnTheWholeLine_data()
    {
        QTest::addColumn<int>("at");
        QTest::addColumn<bool>("afterSeam");
        QTest::addColumn<int>("selected");
        const QString start = QStringLiteral("# Title\n");
        const QString line = longLine();
        // Piece starts are offsets into the line, so the heading's 8 characters are added to get
        // an offset into the whole text.
        const int seam = int(start.size() + LongLinePieces::pieceStarts(line).at(0));
        const int lineEnd = int(start.size() + line.size());
        QTest::newRow("from a piece's start") << seam << true << 0;
        QTest::newRow("from a piece's end") << seam << false << 0;
        QTest::newRow("from inside a piece") << seam - 20 << false << 0;
        QTest::newRow("a selection across a seam") << seam + 4 << false << 8;
        QTest::newRow("one character before the line's end") << lineEnd - 1 << false << 0;
    }
    void deletingToTheLineEndActsOnTheWholeLine()
    {
        QFETCH(int, at);
        QFETCH(bool, afterSeam);
        QFETCH(int, selected);
        const QList<QKeySequence> bindings = QKeySequence::keyBindings(QKeySequence::DeleteEndOfLine);
        QVERIFY(!bindings.isEmpty());
        const QString text = QStringLiteral("# Title\n") + longLine() + QStringLiteral("\nlast");
        ManualScheduler scheduler;
        RealTimeMarkdownEditor pieced(scheduler);
        pieced.setMarkdown(text);
        QPlainTextEdit whole;
        whole.setPlainText(text);
        QTextCursor caret(whole.document());
        caret.setPosition(at - selected);
        caret.setPosition(at, QTextCursor::KeepAnchor);
        whole.setTextCursor(caret);
        QTextCursor inPieces(pieced.document());
        inPieces.setPosition(LongLinePieces::documentPosition(*pieced.document(), at - selected));
        // A seam is one position in the text but two in the document: the end of one piece and the
        // start of the next. documentPosition gives the first, and 1 more steps over the seam.
        inPieces.setPosition(LongLinePieces::documentPosition(*pieced.document(), at) + (afterSeam ? 1 : 0),
                             QTextCursor::KeepAnchor);
        QCOMPARE(LongLinePieces::text(*pieced.document(), inPieces.selectionStart(), inPieces.selectionEnd()),
                 caret.selectedText());
        pieced.setTextCursor(inPieces);
        QTest::keySequence(&whole, bindings.first());
        QTest::keySequence(&pieced, bindings.first());
        // Without this check, a key that did nothing in both editors would pass as agreement.
        QVERIFY(whole.toPlainText() != text);
        QCOMPARE(pieced.markdown(), whole.toPlainText());
        QCOMPARE(LongLinePieces::textPosition(*pieced.document(), pieced.textCursor().position()),
                 whole.textCursor().position());
        pieced.undo();
        QCOMPARE(pieced.markdown(), text);
    }

private:
    static QString longLine()
    {
        QString line;
        for (int i = 0; i < 3'000; ++i)
            line += QStringLiteral("w%1 ").arg(i);
        return line;
    }
};

QTEST_MAIN(TestMarkdownEditorX11)
#include "tst_markdown_editor_x11.moc"
