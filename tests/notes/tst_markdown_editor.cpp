#include "notes/MarkdownHighlighter.h"
#include "notes/RealTimeMarkdownEditor.h"
#include "notes/SlashCommand.h"
#include "notes/SlashCommandMenu.h"
#include "scheduler/ManualScheduler.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

class TestMarkdownEditor : public QObject
{
    Q_OBJECT

    // Adds `line` after `start`, the editor's text: typed at its end as a paste does, or set by the host.
    static void addLine(RealTimeMarkdownEditor& editor, const QString& start, const QString& line,
                        bool pasted)
    {
        if (pasted) {
            QTextCursor cursor(editor.document());
            cursor.movePosition(QTextCursor::End);
            editor.setTextCursor(cursor);
            editor.textCursor().insertText(u'\n' + line);
        } else {
            editor.setMarkdown(start + u'\n' + line);
        }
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
        const QTextBlock block = editor.document()->findBlockByNumber(1);
        editor.document()->documentLayout()->blockBoundingRect(block);
        QVERIFY(block.layout()->lineCount() > 1);
        int linesWhileRestyled = -1;
        connect(editor.document(), &QTextDocument::contentsChange, &editor,
                [&] { linesWhileRestyled = block.layout()->lineCount(); });
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::EndOfBlock);
        editor.setTextCursor(cursor);
        QTest::keyClick(&editor, Qt::Key_A);
        QCOMPARE(editor.toPlainText(), QStringLiteral("# Title\n") + line + u'a');
        QVERIFY2(linesWhileRestyled > 0, "the restyle threw the line's layout away");
        QVERIFY(block.layout()->formats().isEmpty());
        QCOMPARE(formatAt(editor, 0, 3).fontWeight(), int(QFont::Bold));
    }

    // A note holding a line tens of kilobytes long wraps at word boundaries only, whether the line came from
    // the host or was pasted: a run without spaces stays on one line (and scrolls sideways) rather than being
    // measured again for each line it would fill. Ordinary text still wraps, and a note without such a line
    // goes back to breaking a long word anywhere.
    void aNoteWithAVeryLongLineWrapsOnlyAtWordBoundaries_data()
    {
        QTest::addColumn<bool>("pasted");
        QTest::newRow("from the host") << false;
        QTest::newRow("pasted") << true;
    }
    void aNoteWithAVeryLongLineWrapsOnlyAtWordBoundaries()
    {
        QFETCH(bool, pasted);
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        editor.resize(600, 400);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        const QString prose = QStringLiteral("Words that wrap as words do, ").repeated(10);
        const QString word = QStringLiteral("x").repeated(300);
        const QString run = QStringLiteral("[").repeated(20'001);
        const QString start = prose + u'\n' + word;
        editor.setMarkdown(start);
        QCOMPARE(editor.wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
        addLine(editor, start, run, pasted);
        QCOMPARE(editor.toPlainText(), start + u'\n' + run);
        QCOMPARE(editor.wordWrapMode(), QTextOption::WordWrap);
        const auto lines = [&editor](int number) {
            const QTextBlock block = editor.document()->findBlockByNumber(number);
            editor.document()->documentLayout()->blockBoundingRect(block);
            return block.layout()->lineCount();
        };
        QVERIFY(lines(0) > 1);
        QCOMPARE(lines(1), 1);
        QCOMPARE(lines(2), 1);
        editor.setMarkdown(start);
        QCOMPARE(editor.wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
        QVERIFY(lines(1) > 1);
    }

    // A note holding such a line is drawn without optional shaping (the view lays the whole line out on every
    // keystroke), also after the editor's font changes; a note without one is shaped as usual again.
    void aNoteWithAVeryLongLineSkipsOptionalShaping_data()
    {
        aNoteWithAVeryLongLineWrapsOnlyAtWordBoundaries_data();
    }
    void aNoteWithAVeryLongLineSkipsOptionalShaping()
    {
        QFETCH(bool, pasted);
        ManualScheduler scheduler;
        RealTimeMarkdownEditor editor(scheduler);
        editor.resize(600, 400);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        const auto shaped = [&editor] {
            return !(editor.document()->defaultFont().styleStrategy() & QFont::PreferNoShaping);
        };
        const QString start = QStringLiteral("# Title\nSome **bold** words.");
        const QString line = QStringLiteral("words ").repeated(2'000);
        editor.setMarkdown(start);
        QVERIFY(shaped());
        addLine(editor, start, line, pasted);
        QCOMPARE(editor.toPlainText(), start + u'\n' + line);
        QVERIFY(!shaped());
        QFont larger = editor.font();
        larger.setPointSizeF(larger.pointSizeF() + 4);
        editor.setFont(larger);
        QVERIFY(!shaped());
        QCOMPARE(editor.document()->defaultFont().pointSizeF(), larger.pointSizeF());
        editor.setMarkdown(start);
        QVERIFY(shaped());
        QCOMPARE(editor.document()->defaultFont().pointSizeF(), larger.pointSizeF());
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
        QTest::newRow("all") << "" << 17 << "#cccccc-#ccccc-#cccccc";
        QTest::newRow("bold") << "bold" << 1 << "#c-";
        QTest::newRow("block sections") << "block" << 12 << "#cccccc-#cccccc";
        QTest::newRow("nothing") << "zzzz" << 0 << "0";
    }
    void slashMenuFiltersItsCatalogue()
    {
        QFETCH(QString, search);
        QFETCH(int, count);
        QFETCH(QString, shape);
        SlashCommandMenu menu;
        menu.searchField()->setText(search);
        QCOMPARE(menu.listedCommands().size(), count);
        QString rows;
        for (int row = 0; row < menu.list()->count(); ++row) {
            const QListWidgetItem* item = menu.list()->item(row);
            if (item->flags() & Qt::ItemIsEnabled)
                rows += u'c';
            else if (SlashCommand::sectionTitles().contains(item->text()))
                rows += u'#';
            else
                rows += item->text().isEmpty() ? u'-' : u'0';
        }
        QCOMPARE(rows, shape);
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
