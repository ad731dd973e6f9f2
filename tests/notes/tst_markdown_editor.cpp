#include "notes/MarkdownHighlighter.h"
#include "notes/RealTimeMarkdownEditor.h"
#include "notes/SlashCommand.h"
#include "notes/SlashCommandMenu.h"
#include "scheduler/ManualScheduler.h"

#include <QFontDatabase>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

class TestMarkdownEditor : public QObject
{
    Q_OBJECT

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
        QTest::newRow("rule") << "---" << 1 << "line" << 1.0;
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
            } else if (property == u"line") {
                QVERIFY(format.fontStrikeOut());
                QVERIFY(!format.hasProperty(QTextFormat::BackgroundBrush));
            }
        }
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

    void slashMenuFiltersItsCatalogue_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("count");
        QTest::newRow("all") << "" << 17;
        QTest::newRow("bold") << "bold" << 1;
        QTest::newRow("block sections") << "block" << 12;
        QTest::newRow("nothing") << "zzzz" << 0;
    }
    void slashMenuFiltersItsCatalogue()
    {
        QFETCH(QString, search);
        QFETCH(int, count);
        SlashCommandMenu menu;
        menu.searchField()->setText(search);
        QCOMPARE(menu.listedCommands().size(), count);
        if (count == 0) {
            QCOMPARE(menu.list()->count(), 1);
            QCOMPARE(menu.list()->item(0)->text(), QStringLiteral("No matching commands"));
        }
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

    void hostTextReplacesOnlyWhenItDiffersAndIsNotAnEdit()
    {
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        QSignalSpy edited(&editor, &RealTimeMarkdownEditor::textEdited);
        editor.setMarkdown(QStringLiteral("# Title\n\nbody"));
        QCOMPARE(edited.size(), 0);
        QTest::keyClicks(&editor, QStringLiteral("x"));
        QCOMPARE(edited.size(), 1);
        QVERIFY(editor.document()->isUndoAvailable());
        editor.setMarkdown(editor.markdown());
        QVERIFY(editor.document()->isUndoAvailable());
    }
};

QTEST_MAIN(TestMarkdownEditor)
#include "tst_markdown_editor.moc"
