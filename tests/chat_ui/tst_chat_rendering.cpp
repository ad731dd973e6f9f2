// Code colouring, Markdown segments, message rows and the thinking row.

#include "Screenshots.h"
#include "chat/Message.h"
#include "chat_ui/AILoadingView.h"
#include "chat_ui/CodeBlockHighlighter.h"
#include "chat_ui/CodeBlockWidget.h"
#include "chat_ui/MarkdownRenderer.h"
#include "chat_ui/MarkdownView.h"
#include "chat_ui/MessageView.h"
#include "scheduler/ManualScheduler.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <QToolButton>
#include <QtTest>

namespace {

// Accepts a difference of one in each channel, so a theme colour that was rounded differently
// still matches. Against 253, 202, 115, a colour of 252, 203, 115 passes and 251, 202, 115 does
// not.
bool near(const QColor& colour, int r, int g, int b)
{
    return std::abs(colour.red() - r) <= 1 && std::abs(colour.green() - g) <= 1 &&
           std::abs(colour.blue() - b) <= 1;
}

// Looks for a piece whose whole text equals the wanted one and takes the first. There are three
// outcomes: a coloured piece gives its colour, an uncoloured one gives an empty optional, and no
// match gives a filled optional holding an invalid colour. Callers therefore have to check both
// the optional and isValid().
std::optional<QColor> colourOf(const StyledText& text, const QString& piece)
{
    for (const StyledPiece& p : text.pieces) {
        if (p.text == piece)
            return p.colour;
    }
    return QColor();
}

// Encodes a solid red picture in memory. The single known colour matters:
// anImageRowShowsItsPictureOnceDecoded tells the decoded picture from what stood there before by
// looking for red.
QByteArray png(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    // The buffer writes straight into bytes, so the array must outlive it and holds the finished
    // file once save() returns.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Builds a message through the same factory for every test, so a test names only the role, the
// text and, where it matters, the model type. Tests that need an image change the returned copy.
Message message(const QString& role, const QString& content, LLMType type = LLMType::Local)
{
    return Message::make(QStringLiteral("chat"), role, content, type, QDateTime::currentDateTimeUtc());
}

// Holds exactly what rendered() looks for: a paragraph with inline code and a link, a second-level
// heading, and a fenced block. Dropping one of the three makes rendered() return an empty map.
const QString kThemedText =
    QStringLiteral("Some `x` text with a [link](https://example.org).\n\n## Heading\n\n"
                   "```\nint x = 1;\n```\n");

// What a rendered row shows of its theme: fonts, room, and the rich text's style.
QVariantMap rendered(const MessageView& view)
{
    // Reads the finished widgets rather than the theme that was passed in, so a theme field that
    // is stored but not applied shows up as a wrong value.
    MarkdownView* markdown = view.markdownView();
    QLabel* prose = nullptr;
    QLabel* heading = nullptr;
    QLabel* code = nullptr;
    // Labels are told apart by accessible name, and prose from heading by the h2 tag in the text.
    // If several labels match, the last one wins, which is harmless for kThemedText with its
    // single paragraph, heading and block.
    for (QLabel* label : markdown->findChildren<QLabel*>()) {
        if (label->accessibleName() == QLatin1String("Code"))
            code = label;
        else if (label->accessibleName() == QLatin1String("Message text"))
            (label->text().contains(QLatin1String("<h2")) ? heading : prose) = label;
    }
    // An empty map stands for a row that lacks one of its parts. Looking up a key in it gives an
    // invalid QVariant, so later comparisons fail instead of following a null pointer.
    if (!prose || !heading || !code)
        return {};
    // The code size is given as a whole percentage of the body size, so it does not depend on the
    // desktop's font size: 8.5 pt code beside 10 pt text gives 85. The last entry is the
    // paragraph's full rich text, in which callers search for style rules.
    return {
        {QStringLiteral("bodyPointSize"), prose->font().pointSizeF()},
        {QStringLiteral("bodyFamily"), prose->font().family()},
        {QStringLiteral("codeFamily"), code->font().family()},
        {QStringLiteral("codeScale"), qRound(100 * code->font().pointSizeF() / prose->font().pointSizeF())},
        {QStringLiteral("blockSpacing"), markdown->layout()->spacing()},
        {QStringLiteral("headingGap"), heading->contentsMargins().top()},
        {QStringLiteral("style"), prose->text()}};
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name, which then runs once per row and reads its columns with QFETCH. A
// failed check returns from the slot at once, so later lines may rely on earlier checks. Views
// live on the stack, but the clipboard and the application palette are shared by all tests and
// have to be set or restored by the test that uses them.
class TestChatRendering : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // With no language the highlighter must not guess: the text comes back as one piece with no
    // colour, though it holds characters that mean something in Markdown and HTML. Only the angle
    // brackets change on the way to HTML; the asterisks stay.
    void codeWithoutLanguageIsVerbatimAndUncoloured()
    {
        const StyledText text =
            CodeBlockHighlighter(CodeTheme::dark()).highlight(QStringLiteral("a*b* <i>"), std::nullopt);
        QCOMPARE(text.pieces.size(), 1);
        QCOMPARE(text.plainText(), QStringLiteral("a*b* <i>"));
        QVERIFY(!text.pieces.first().colour);
        // Code text is escaped when it becomes rich text.
        QCOMPARE(text.toHtml(), QStringLiteral("a*b* &lt;i&gt;"));
    }

    // Each piece has to be a complete token of the snippet in the test body, because colourOf
    // compares whole pieces. The plus sign stands for text outside every category and expects the
    // theme's plain colour.
    void themesColourTheCategories_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("piece");
        QTest::addColumn<QList<int>>("rgb");
        QTest::newRow("dark keyword") << true << "return" << QList<int>{253, 202, 115};
        QTest::newRow("dark comment") << true << "// c" << QList<int>{123, 123, 129};
        QTest::newRow("dark number") << true << "1" << QList<int>{143, 129, 190};
        QTest::newRow("dark call") << true << "run" << QList<int>{110, 182, 136};
        QTest::newRow("dark plain") << true << "+" << QList<int>{214, 214, 214};
        QTest::newRow("light keyword") << false << "return" << QList<int>{41, 66, 119};
        QTest::newRow("light comment") << false << "// c" << QList<int>{195, 116, 28};
        QTest::newRow("light string") << false << "\"s\"" << QList<int>{223, 7, 0};
    }

    // Highlights one snippet holding a comment, keyword, number, call and string, so the rows
    // differ only in theme and in the piece they look up.
    void themesColourTheCategories()
    {
        QFETCH(bool, dark);
        QFETCH(QString, piece);
        QFETCH(QList<int>, rgb);
        const QString code = QStringLiteral("// c\nreturn 1 + run(\"s\");");
        const StyledText text =
            CodeBlockHighlighter(CodeTheme::forDarkness(dark)).highlight(code, QStringLiteral("rust"));
        // Colouring may split the text but must not add, drop or change a character; joining the
        // pieces has to give back the source.
        QCOMPARE(text.plainText(), code);
        const std::optional<QColor> colour = colourOf(text, piece);
        // colourOf returns an invalid colour for a piece that was never produced, so this check
        // separates a token split in the wrong place from one with the wrong colour.
        QVERIFY2(colour && colour->isValid(), qPrintable(piece));
        QVERIFY2(near(*colour, rgb[0], rgb[1], rgb[2]), qPrintable(colour->name()));
        // Whitespace has no visible colour, so pieces made only of it must carry none at all, not
        // even the plain text colour.
        for (const StyledPiece& p : text.pieces) {
            if (p.text.trimmed().isEmpty())
                QVERIFY(!p.colour);
        }
    }

    // A string over several lines is a string throughout, and a file path on a command line is plain text
    // throughout: neither its names nor a "/*" in it colour what follows.
    void stringsAndPathsKeepOneColourThroughout_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("piece");
        QTest::addColumn<bool>("isString");
        // The text between the triple quotes holds a line break and words such as "if", which
        // would be coloured as a keyword if the string ended at the first line or the first pair
        // of quotes.
        QTest::newRow("docstring")
            << "def f():\n    \"\"\"Returns the first\n    item, if any.\"\"\"\n    return x"
            << "\"\"\"Returns the first\n    item, if any.\"\"\"" << true;
        QTest::newRow("single quotes") << "s = '''a\nif b: 'c'\n'''\nreturn x"
                                       << "'''a\nif b: 'c'\n'''" << true;
        QTest::newRow("dot folder") << "ls ~/.local/share/Talvo/models"
                                    << "~/.local/share/Talvo/models" << false;
        QTest::newRow("glob") << "rm /tmp/*.log\nreturn x"
                              << "/tmp/*.log" << false;
        QTest::newRow("relative") << "cd ./build/Release && make"
                                  << "./build/Release" << false;
        QTest::newRow("variable") << "cp a \"$X\" $HOME/.config/Talvo"
                                  << "$HOME/.config/Talvo" << false;
        QTest::newRow("assigned") << "PATH=/opt/Talvo/bin"
                                  << "/opt/Talvo/bin" << false;
    }

    void stringsAndPathsKeepOneColourThroughout()
    {
        QFETCH(QString, code);
        QFETCH(QString, piece);
        QFETCH(bool, isString);
        const CodeTheme theme = CodeTheme::light();
        // Every row is highlighted as "sh", the Python-like ones too, so triple-quoted strings
        // have to be recognised without help from the language name.
        const StyledText text = CodeBlockHighlighter(theme).highlight(code, QStringLiteral("sh"));
        QCOMPARE(text.plainText(), code);
        // Spreads the pieces into one colour per character, so an index into the code is also an
        // index into this list. That holds only because the joined text was just compared with the
        // code. It also makes the test independent of how many pieces the span was split into.
        QList<std::optional<QColor>> colours;
        for (const StyledPiece& p : text.pieces)
            for (qsizetype i = 0; i < p.text.size(); ++i)
                colours.append(p.colour);
        // For the row with PATH=/opt/Talvo/bin the path starts at 5 and is 14 characters long, so
        // characters 5 to 18 are checked. A piece missing from its own row would give -1 and is
        // stopped before it is used as an index.
        const qsizetype start = code.indexOf(piece);
        QVERIFY(start >= 0);
        // An uncoloured character does not equal either expectation: a path must carry the theme's
        // plain colour explicitly, and the spaces and line breaks inside a string must carry the
        // string colour.
        const QColor expected = isString ? theme.colour(TokenCategory::String) : theme.plainText;
        for (qsizetype i = start; i < start + piece.size(); ++i)
            QVERIFY2(colours[i] == expected, qPrintable(QString::number(i)));
        // What follows is coloured as code again.
        if (code.endsWith(QLatin1String("return x")))
            QCOMPARE(colours[code.lastIndexOf(QLatin1String("return"))],
                     theme.colour(TokenCategory::Keyword));
    }

    // Covers the builder without the highlighter in between. An empty builder can be built more
    // than once and gives no pieces. Otherwise each call adds one piece in call order, where plain
    // text and custom tokens carry the plain colour and whitespace carries none.
    void builderKeepsPiecesInOrder()
    {
        TextOutputFormat format(CodeTheme::light());
        TextOutputFormat::Builder empty = format.makeBuilder();
        QVERIFY(empty.build().pieces.isEmpty());
        QCOMPARE(empty.build().plainText(), QString());
        TextOutputFormat::Builder builder = format.makeBuilder();
        builder.addToken(QStringLiteral("A"), TokenCategory::Keyword);
        builder.addToken(QStringLiteral("B"), TokenCategory::Custom);
        builder.addWhitespace(QStringLiteral(" "));
        builder.addPlainText(QStringLiteral("C"));
        const StyledText text = builder.build();
        QCOMPARE(text.plainText(), QStringLiteral("AB C"));
        QCOMPARE(*text.pieces[0].colour, CodeTheme::light().colour(TokenCategory::Keyword));
        QCOMPARE(*text.pieces[1].colour, CodeTheme::light().plainText); // custom: plain
        QVERIFY(!text.pieces[2].colour);
        QCOMPARE(*text.pieces[3].colour, CodeTheme::light().plainText);
    }

    void markdownSplitsIntoProseAndCode()
    {
        // Puts the supported Markdown extras into one answer: a table, task items, struck text and
        // a bare address, with two fenced blocks and prose before and between them.
        const QString markdown = QStringLiteral(
            "# Title\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n- [ ] open\n\n~~old~~ "
            "see https://example.org\n\n```python\nprint(1)\n```\n\nbetween\n\n```\nplain\n```\n");
        const QList<MarkdownSegment> segments = MarkdownRenderer::render(markdown);
        QString prose;
        QList<MarkdownSegment> code;
        // Prose is joined before it is searched because it may be cut into several segments. The
        // checks then say what is shown but not which segment shows it.
        for (const MarkdownSegment& segment : segments) {
            if (segment.kind == MarkdownSegment::Kind::Code)
                code.append(segment);
            else
                prose += segment.html;
        }
        QCOMPARE(segments.first().kind, MarkdownSegment::Kind::Prose);
        QVERIFY(prose.contains(QLatin1String("<h1>Title</h1>")));
        QVERIFY(prose.contains(QLatin1String("<table")));
        QVERIFY(prose.contains(QLatin1String("<td>2</td>")));
        QVERIFY(prose.contains(QStringLiteral("☑ done")));
        QVERIFY(prose.contains(QStringLiteral("☐ open")));
        QVERIFY(prose.contains(QLatin1String("<s>old</s>")));
        QVERIFY(prose.contains(QLatin1String("<a href=\"https://example.org\">")));
        QVERIFY(prose.contains(QLatin1String("between")));
        QCOMPARE(code.size(), 2);
        QCOMPARE(code[0].language, QStringLiteral("python"));
        // The line break before the closing fence is not part of the code, so the copy and the
        // display have no empty last line.
        QCOMPARE(code[0].code, QStringLiteral("print(1)"));
        // A fence without a language gives an empty optional rather than an empty name, the same
        // value that the highlighter takes as "no language".
        QCOMPARE(code[1].language, std::nullopt);
        QCOMPARE(code[1].code, QStringLiteral("plain"));
        // The code blocks sit where they were written.
        QCOMPARE(segments.indexOf(code[0]) < segments.indexOf(code[1]), true);
    }

    // A task item shows its box where a bullet would be (not both), on the line of its text; other lists keep
    // their bullets.
    void taskItemsShowTheirBoxInPlaceOfABullet_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<bool>("bullets");
        QTest::newRow("tasks") << "- [x] done\n- [ ] open\n" << false;
        QTest::newRow("tasks apart") << "- [x] done\n\n- [ ] open\n" << false;
        // The outer item "plan" is an ordinary bullet and only its children are tasks. The test
        // body skips it, so this row also ends with two counted items.
        QTest::newRow("nested tasks") << "- plan\n  - [ ] open\n  - [x] done\n" << false;
        QTest::newRow("bullets") << "- one\n- two\n" << true;
    }

    void taskItemsShowTheirBoxInPlaceOfABullet()
    {
        QFETCH(QString, markdown);
        QFETCH(bool, bullets);
        QString html;
        for (const MarkdownSegment& segment : MarkdownRenderer::render(markdown))
            html += segment.html;
        // Loads the HTML into a text document so that list styles are read as Qt's rich text
        // understands them, not as they are spelled in the markup.
        QTextDocument document;
        document.setHtml(html);
        int items = 0;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const QString text = block.text().trimmed();
            if (text == QLatin1String("plan"))
                continue;
            // Every block other than "plan" counts as an item. A box that landed on a line of its
            // own would be an extra block and push the count past two, which is how the final
            // comparison proves that box and text share a line.
            ++items;
            QVERIFY2(block.textList(), qPrintable(text));
            const QTextListFormat::Style style = block.textList()->format().style();
            if (bullets) {
                QCOMPARE(style, QTextListFormat::ListDisc);
            } else {
                QVERIFY2(text.startsWith(u'☐') || text.startsWith(u'☑'), qPrintable(text));
                // An undefined list style draws no marker, so the box in the text is the only sign
                // in front of the item. The item still belongs to a list and keeps its
                // indentation.
                QCOMPARE(style, QTextListFormat::ListStyleUndefined);
            }
        }
        QCOMPARE(items, 2);
    }

    // Step-by-step answers put their code inside list items and quotes: it is a code block there too.
    void codeInsideListsAndQuotesIsACodeBlock_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<int>("indent");
        QTest::addColumn<bool>("quoted");
        QTest::addColumn<QStringList>("prose");
        // The numbers are expected in the HTML text itself. Cutting the list around the code
        // leaves its second half in another segment, and that half still has to say "2." rather
        // than begin again at 1.
        QTest::newRow("numbered step")
            << "1. Install it:\n\n   ```bash\n   sudo apt install foo\n   ```\n2. Run it." << 1 << false
            << QStringList{"1. Install it:", "2. Run it."};
        QTest::newRow("bullet") << "- Install it:\n  ```bash\n  sudo apt install foo\n  ```\n- Run it." << 1
                                << false << QStringList{"Install it:", "Run it."};
        QTest::newRow("quote") << "> Install it:\n>\n> ```bash\n> sudo apt install foo\n> ```\n>\n> Run it."
                               << 1 << true << QStringList{"Install it:", "Run it."};
        // Here the code sits inside a list item inside a quote, so its indent is 2: one for each
        // container around it.
        QTest::newRow("list in a quote")
            << "> 1. Install it:\n>    ```bash\n>    sudo apt install foo\n>    ```\n> 2. Run it." << 2
            << true << QStringList{"Install it:", "Run it."};
    }

    void codeInsideListsAndQuotesIsACodeBlock()
    {
        QFETCH(QString, markdown);
        QFETCH(int, indent);
        QFETCH(bool, quoted);
        QFETCH(QStringList, prose);
        // The same Markdown is checked twice: first as segments from the renderer, then as widgets
        // in a message row, so an error can be placed in one stage or the other.
        const QList<MarkdownSegment> segments = MarkdownRenderer::render(markdown);
        QString html;
        QList<MarkdownSegment> code;
        for (const MarkdownSegment& segment : segments) {
            if (segment.kind == MarkdownSegment::Kind::Code)
                code.append(segment);
            else
                html += segment.html;
        }
        QCOMPARE(code.size(), 1);
        // The indentation or quote marks in front of each code line belong to the container and
        // must be gone, otherwise the copied command would not run as written.
        QCOMPARE(code[0].code, QStringLiteral("sudo apt install foo"));
        QCOMPARE(code[0].language, QStringLiteral("bash"));
        QCOMPARE(code[0].indent, indent);
        QCOMPARE(code[0].quoted, quoted);
        // If the block stayed in the prose as well, the code would be shown twice: once as rich
        // text and once in its own widget.
        QVERIFY(!html.contains(QLatin1String("<pre")));
        for (const QString& piece : std::as_const(prose))
            QVERIFY2(html.contains(piece), qPrintable(piece));
        // In order: the step, its code, the next step.
        QVERIFY(segments.first().html.contains(QLatin1String("Install it:")));
        QVERIFY(segments.last().html.contains(QLatin1String("Run it.")));
        // Shown with its language, colours and copy button.
        MessageView view(message(QStringLiteral("assistant"), markdown));
        const QList<CodeBlockWidget*> blocks = view.findChildren<CodeBlockWidget*>();
        QCOMPARE(blocks.size(), 1);
        QCOMPARE(blocks.first()->languageLabel(), QStringLiteral("bash"));
        QVERIFY(!blocks.first()->isPlain());
        // The widget is shifted right by its left margin, one step for each level, so the block at
        // indent 2 starts two steps in and lines up with the text around it.
        QCOMPARE(blocks.first()->contentsMargins().left(), indent * MarkdownView::kIndentStep);
        auto* copy = blocks.first()->findChild<QToolButton*>();
        QVERIFY(copy);
        // Uses the real button, so the path from click to clipboard is covered and not just the
        // stored code.
        copy->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("sudo apt install foo"));
    }

    // Thousands of nested quotes or list levels are shown flat below a few levels: nothing is lost.
    void deepNestingIsShownFlat_data()
    {
        QTest::addColumn<QString>("marker");
        QTest::newRow("quotes") << QStringLiteral(">");
        QTest::newRow("bullets") << QStringLiteral("-");
    }

    void deepNestingIsShownFlat()
    {
        QFETCH(QString, marker);
        QString markdown;
        // Builds 300 levels, each one deeper than the last. For quotes, level 2 is written as ">>>
        // level2" followed by an empty ">>>" line that ends the paragraph. For bullets it is four
        // spaces and "- level2", since each level needs two more columns to count as nested.
        for (int level = 0; level < 300; ++level) {
            if (marker == QLatin1String(">"))
                markdown += QString(level + 1, u'>') + QStringLiteral(" level%1\n").arg(level) +
                            QString(level + 1, u'>') + u'\n';
            else
                markdown += QString(level * 2, u' ') + QStringLiteral("- level%1\n").arg(level);
        }
        const QList<MarkdownSegment> segments = MarkdownRenderer::render(markdown);
        QString html;
        for (const MarkdownSegment& segment : segments)
            html += segment.html;
        // The first and the last level are searched for because text lost to a depth limit would
        // be lost at the deep end.
        QVERIFY(html.contains(QLatin1String("level0")));
        QVERIFY(html.contains(QLatin1String("level299")));
        // Counts the containers opened in the HTML: lists by their tag and quotes by the table
        // cell that draws them. The input nests in a single chain, so the number of opened
        // containers is also the greatest depth.
        const qsizetype levels = html.count(QLatin1String("<ul")) + html.count(QLatin1String("<td width"));
        QVERIFY2(levels <= MarkdownRenderer::kMaxNesting, qPrintable(QString::number(levels)));
    }

    // Code and tables too large to lay out as rich text are shown as plain text in a scrolling box.
    void largeCodeAndTablesArePlainText_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<bool>("plain");
        QTest::addColumn<QString>("start");
        // One character more than the limit. Cutting it back by one for the first row puts the two
        // code rows on either side of the boundary: exactly at the limit is still highlighted, one
        // more is plain.
        const QString bigCode = QString(MarkdownRenderer::kMaxHighlightedCode + 1, u'x');
        QTest::newRow("code at the limit")
            << QStringLiteral("```c\n") + bigCode.left(MarkdownRenderer::kMaxHighlightedCode) +
                   QStringLiteral("\n```")
            << false << "xxx";
        QTest::newRow("code past the limit")
            << QStringLiteral("```c\n") + bigCode + QStringLiteral("\n```") << true << "xxx";
        // Writes a table with a header row, a rule row and the given number of body rows. Header
        // cells are h0, h1 and so on, which is why the plain text of a large table is expected to
        // begin with "| h0 | h1 |".
        auto table = [](int columns, int rows) {
            QStringList header, rule, row;
            for (int c = 0; c < columns; ++c) {
                header << QStringLiteral("h%1").arg(c);
                rule << QStringLiteral("-");
                row << QString::number(c);
            }
            QString text = QStringLiteral("| ") + header.join(QStringLiteral(" | ")) +
                           QStringLiteral(" |\n|") + rule.join(u'|') + QStringLiteral("|\n");
            for (int r = 0; r < rows; ++r)
                text += QStringLiteral("| ") + row.join(QStringLiteral(" | ")) + QStringLiteral(" |\n");
            return text;
        };
        QTest::newRow("small table") << table(3, 3) << false << "";
        QTest::newRow("too many columns")
            << table(MarkdownRenderer::kMaxTableColumns + 1, 1) << true << "| h0 | h1 |";
        // Ten columns by 201 rows make 2,010 body cells, so the size comes from the rows. The
        // paragraph in front checks that only the table becomes a plain block and that the text
        // before it does not end up inside.
        QTest::newRow("too many cells")
            << QStringLiteral("Intro\n\n") + table(10, 201) << true << "| h0 | h1 |";
    }

    void largeCodeAndTablesArePlainText()
    {
        QFETCH(QString, markdown);
        QFETCH(bool, plain);
        QFETCH(QString, start);
        const QList<MarkdownSegment> segments = MarkdownRenderer::render(markdown);
        QList<MarkdownSegment> code;
        for (const MarkdownSegment& segment : segments) {
            if (segment.kind == MarkdownSegment::Kind::Code)
                code.append(segment);
        }
        // A row with an empty start expects no code segment at all: its table is small enough to
        // stay rich text.
        if (start.isEmpty()) {
            QVERIFY(code.isEmpty());
            return;
        }
        QCOMPARE(code.size(), 1);
        QCOMPARE(code[0].plain, plain);
        QVERIFY(code[0].code.startsWith(start));
        // Fenced code must appear in the source unchanged, which also shows that nothing was cut
        // off at the limit. Tables are exempt, as their plain form may be laid out differently
        // from how it was typed.
        QVERIFY(!markdown.contains(QLatin1String("```")) || markdown.contains(code[0].code));
    }

    // A very long answer is parsed away from the window's thread and gets its widgets over a few turns:
    // setting it returns at once, and in the end every part is there, in order.
    void aVeryLongAnswerIsBuiltWithoutHoldingTheWindow()
    {
        QString markdown;
        // Grows the text until it is longer than twice the length at which rendering moves off the
        // window's thread, so the test still takes that path if the constant changes.
        for (int i = 0; markdown.size() <= MarkdownView::kRenderAwayFrom * 2; ++i)
            markdown += QStringLiteral("Paragraph %1 with **bold** text.\n\n").arg(i);
        markdown += QStringLiteral("The end.");
        MarkdownView view;
        view.setMarkdown(markdown);
        // No event loop has run since setMarkdown(), so segments present here would mean that the
        // parsing was done inside the call.
        QVERIFY(view.segments().isEmpty());
        // Parsing and building widgets are separate steps, so both are waited for. The macro keeps
        // running the event loop until the condition holds or its timeout passes.
        QTRY_VERIFY(!view.segments().isEmpty() && view.isComplete());
        const QList<QLabel*> labels = view.findChildren<QLabel*>();
        // The text has neither code nor tables, so each segment is shown by exactly one label, and
        // equal counts mean no part is missing or built twice. Long prose is itself cut into
        // several segments, as the next check requires.
        QCOMPARE(labels.size(), view.segments().size());
        QVERIFY(view.segments().size() > 1);
        QVERIFY(view.segments().last().html.contains(QLatin1String("The end.")));
    }

    // The plain box gets all of a large block over a few turns of the event loop, long lines cut.
    void aPlainBlockShowsAllItsText()
    {
        // The first line is longer than the box's line limit, and the 30,000 lines after it are
        // too many to add in one turn, so both behaviours are covered by one block.
        QString code = QString(5000, u'a') + QStringLiteral("\n");
        for (int line = 0; line < 30000; ++line)
            code += QStringLiteral("line %1\n").arg(line);
        code += QStringLiteral("end");
        CodeBlockWidget block;
        block.setCode(code, QStringLiteral("c"), CodeTheme::light(), true);
        QVERIFY(block.plainBox());
        // The final word arrives last, so seeing it at the end means that all the earlier portions
        // have been added.
        QTRY_VERIFY(block.plainBox()->toPlainText().endsWith(QLatin1String("end")));
        const QString shown = block.plainBox()->toPlainText();
        QVERIFY(shown.startsWith(QString(CodeBlockWidget::kPlainLineLength, u'a') + u'\n'));
        // Long lines are broken with extra line breaks and no characters are dropped. Removing all
        // line breaks from both sides leaves texts that must be equal.
        QCOMPARE(QString(shown).remove(u'\n'), QString(code).remove(u'\n'));
        // Cleared first, so text left by an earlier test cannot pass for a successful copy. What
        // is copied has to be the original code, without the line breaks added for display.
        QGuiApplication::clipboard()->clear();
        block.copyCode();
        QCOMPARE(QGuiApplication::clipboard()->text(), code);
    }

    // A quote cut around its code block keeps one unbroken bar beside all its pieces.
    void aQuoteCutAroundItsCodeKeepsOneBar()
    {
        MarkdownView view;
        view.setMarkdown(QStringLiteral("> Keep a backup before you migrate.\n>\n> ```sh\n> cp -r data "
                                        "data.bak\n> ```\n>\n> Then migrate."));
        view.resize(480, 400);
        view.show();
        QTRY_VERIFY(view.isComplete());
        // Layout requests are delivered by hand so that every piece is at its final height and
        // position before the picture is taken. Grabbing earlier could show gaps that a user never
        // sees.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        qsizetype pieces = 0;
        for (const MarkdownSegment& segment : view.segments())
            pieces += segment.quoted ? 1 : 0;
        // Text, code and text make three quoted pieces. With fewer, the quote was not cut and the
        // unbroken bar would prove nothing.
        QVERIFY(pieces >= 3);
        const QImage image = view.grab().toImage();
        // The corner pixel serves as the background colour, so every pixel that differs from it
        // counts as drawn.
        const QRgb ground = image.pixel(0, 0);
        // The bar's column, left of where the quote's text starts: the one with the most pixels drawn.
        int column = -1;
        int most = 0;
        for (int x = 0; x < MarkdownView::kIndentStep; ++x) {
            int drawn = 0;
            for (int y = 0; y < image.height(); ++y)
                drawn += image.pixel(x, y) != ground ? 1 : 0;
            // The strict comparison keeps the leftmost of several equally filled columns, which is
            // what happens when the bar is more than one pixel wide.
            if (drawn > most) {
                most = drawn;
                column = x;
            }
        }
        QVERIFY(column >= 0);
        int top = -1;
        int bottom = -1;
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixel(column, y) != ground) {
                // The top is set once, at the first drawn pixel, while the bottom moves on with
                // each later one. Gaps between them are allowed here and caught by the last loop.
                top = top < 0 ? y : top;
                bottom = y;
            }
        }
        // A run this tall has to reach past a single line of text, so a bar beside just one short
        // piece does not pass.
        QVERIFY(bottom - top > 3 * view.fontMetrics().height());
        for (int y = top; y <= bottom; ++y)
            QVERIFY2(image.pixel(column, y) != ground, qPrintable(QStringLiteral("a gap at %1").arg(y)));
    }

    // A table's rules are soft lines in light and dark alike: seen, yet well short of the text's contrast.
    void tableRulesAreSoftInLightAndDark_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void tableRulesAreSoftInLightAndDark()
    {
        QFETCH(bool, dark);
        // The desktop's scheme, as the application follows it; put back for the tests after this one.
        const QPalette before = QApplication::palette();
        // The guard also runs when a check fails and leaves the slot early. It is declared before
        // the view, so the view is destroyed first and never sees the restored palette.
        const auto restore = qScopeGuard([&before] { QApplication::setPalette(before); });
        QApplication::setPalette(Screenshots::schemePalette(dark));
        MarkdownView view;
        view.setMarkdown(QStringLiteral("| Call | Returns |\n|---|---|\n| read | String |"));
        view.resize(400, 300);
        view.show();
        QTRY_VERIFY(view.isComplete());
        QCoreApplication::processEvents();
        QLabel* table = nullptr;
        // The table sits in a scroll area of its own, found by its accessible name, and the label
        // inside it is what draws the rules.
        for (QScrollArea* area : view.findChildren<QScrollArea*>()) {
            if (area->accessibleName() == QLatin1String("Table"))
                table = qobject_cast<QLabel*>(area->widget());
        }
        QVERIFY(table);
        const QImage image = table->grab().toImage();
        QHash<QRgb, int> counts;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ++counts[image.pixel(x, y)];
        // Takes the most frequent colour as the background, since text and rules cover little of
        // the table. A starting value that does not occur has a count of 0, so the first entry
        // replaces it.
        QRgb background = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > counts.value(background))
                background = it.key();
        const int ground = QColor(background).lightness();
        // The rule under the header row, in the first cell's padding (no text there): the pixel that stands
        // out most from the ground in the column 3 px in, below the top rule.
        int rule = ground;
        // The search starts at row 4 to stay clear of the table's top edge, and it keeps the
        // strongest difference, so a rule smoothed over two pixels is judged by its darker or
        // lighter one.
        for (int y = 4; y < image.height(); ++y) {
            const int lightness = image.pixelColor(3, y).lightness();
            if (std::abs(lightness - ground) > std::abs(rule - ground))
                rule = lightness;
        }
        const int text = Theme::primaryText(view.palette()).lightness();
        // Lightness runs from 0 to 255. With black text on white the text differs by 255, so a
        // rule may differ by 20 to 153, which is a lightness between 235 and 102. Using
        // differences lets the same limits serve the dark scheme.
        QVERIFY2(std::abs(rule - ground) >= 20 && std::abs(rule - ground) <= 0.6 * std::abs(text - ground),
                 qPrintable(QStringLiteral("rule %1, ground %2, text %3").arg(rule).arg(ground).arg(text)));
    }

    // A table keeps the columns it needs: in a message narrower than that (the note's chat column) it
    // scrolls sideways inside the message, with nothing cut; one that fits takes the message's width. The
    // text around it wraps at the message's width as always.
    void tablesScrollSidewaysWhenTheMessageIsNarrower_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("fits") << "| a | b |\n|---|---|\n| 1 | 2 |" << false;
        // Long single words cannot be wrapped, so six such columns need far more than the 260
        // pixels that the test gives the message.
        QTest::newRow("wider than the message")
            << "| Format | Good for | Cost | Durability | Portability | Tooling "
               "|\n|---|---|---|---|---|---|\n"
               "| JSON | configuration | negligible | transactional | everywhere | ubiquitous |\n"
               "| SQLite | queries | moderate | transactional | everywhere | excellent |"
            << true;
    }
    void tablesScrollSidewaysWhenTheMessageIsNarrower()
    {
        QFETCH(QString, table);
        QFETCH(bool, scrolls);
        MarkdownView view;
        view.setMarkdown(QStringLiteral("Some words before the table, long enough to wrap.\n\n") + table +
                         QStringLiteral("\n\nAfter."));
        view.resize(260, 900);
        view.show();
        QTRY_VERIFY(view.isComplete());
        QCoreApplication::processEvents();
        const QList<QScrollArea*> areas = view.findChildren<QScrollArea*>();
        QScrollArea* area = nullptr;
        for (QScrollArea* candidate : areas) {
            if (candidate->accessibleName() == QLatin1String("Table"))
                area = candidate;
        }
        QVERIFY(area);
        auto* label = qobject_cast<QLabel*>(area->widget());
        QVERIFY(label);
        QVERIFY(label->text().contains(QLatin1String("<table")));
        QVERIFY(area->width() <= view.width());
        // Nothing of the table is cut: its label is at least as wide as the narrowest layout of its columns.
        QTextDocument narrowest;
        narrowest.setDefaultFont(label->font());
        narrowest.setDocumentMargin(0);
        QTextOption wrap = narrowest.defaultTextOption();
        wrap.setWrapMode(QTextOption::WordWrap);
        narrowest.setDefaultTextOption(wrap);
        narrowest.setHtml(label->text());
        // A width of 0 forces a break at every possible place, so the ideal width that follows is
        // that of the words that cannot be broken.
        narrowest.setTextWidth(0);
        QVERIFY2(label->width() >= narrowest.idealWidth(),
                 qPrintable(QStringLiteral("%1 < %2").arg(label->width()).arg(narrowest.idealWidth())));
        // Enough width is not enough if the wrapped rows need more height than the label was
        // given: the last rows would be cut off.
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        // The scroll bar has a range exactly when the label is wider than the viewport. Both are
        // checked, and a table that fits must fill the viewport instead of stopping at its minimum
        // width.
        QCOMPARE(area->horizontalScrollBar()->maximum() > 0, scrolls);
        QCOMPARE(label->width() > area->viewport()->width(), scrolls);
        if (!scrolls)
            QCOMPARE(label->width(), area->viewport()->width());
        // The text around the table wraps at the message's width.
        for (QLabel* prose : view.findChildren<QLabel*>()) {
            if (prose != label)
                QVERIFY(prose->width() <= view.width());
        }
        // The table is a piece of its own; the words before and after are pieces of their own too.
        int tables = 0;
        for (const MarkdownSegment& segment : view.segments())
            tables += segment.table ? 1 : 0;
        QCOMPARE(tables, 1);
        // Words, table and words: a table kept in the same piece as its neighbours would make the
        // prose scroll sideways too.
        QCOMPARE(view.segments().size(), 3);
    }

    // A heading under a paragraph stands apart from it; at the top of a message it starts at once.
    void headingsAreSetApartFromTheTextAbove()
    {
        MarkdownView top;
        top.setMarkdown(QStringLiteral("## Summary"));
        MarkdownView below;
        below.setMarkdown(QStringLiteral("Some text.\n\n## Summary"));
        const QList<QLabel*> topLabels = top.findChildren<QLabel*>();
        const QList<QLabel*> belowLabels = below.findChildren<QLabel*>();
        QCOMPARE(topLabels.size(), 1);
        QCOMPARE(belowLabels.size(), 2);
        // The heading is picked by its text, so the test does not rely on the order in which child
        // widgets are found.
        QLabel* heading = belowLabels.at(0)->text().contains(QLatin1String("Summary")) ? belowLabels.at(0)
                                                                                       : belowLabels.at(1);
        // Both labels show the same heading at the same width, so a difference in height can only
        // be the room above it. The lower bound of 12 pixels asks for a clear gap without fixing
        // the exact size.
        QVERIFY2(heading->heightForWidth(400) >= topLabels.first()->heightForWidth(400) + 12,
                 qPrintable(QStringLiteral("%1 %2")
                                .arg(heading->heightForWidth(400))
                                .arg(topLabels.first()->heightForWidth(400))));
    }

    // Covers addresses that could open local files, run script or start another application
    // through its own scheme, and relative ones that have no base here. The last row writes the
    // link as raw HTML, which must not get round the rule for Markdown links.
    void onlyWebAndMailLinksStayLinks_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<bool>("link");
        QTest::newRow("https") << "[x](https://a.example/)" << true;
        QTest::newRow("mailto") << "[x](mailto:me@example.org)" << true;
        QTest::newRow("file") << "[x](file:///etc/passwd)" << false;
        QTest::newRow("sign-in callback") << "[x](com.talvo.oauth://callback?code=1)" << false;
        QTest::newRow("javascript") << "[x](javascript:alert(1))" << false;
        QTest::newRow("relative") << "[x](notes/today)" << false;
        QTest::newRow("raw html") << "<a href=\"file:///x\">x</a>" << false;
    }

    void onlyWebAndMailLinksStayLinks()
    {
        QFETCH(QString, markdown);
        QFETCH(bool, link);
        const QList<MarkdownSegment> segments = MarkdownRenderer::render(markdown);
        QCOMPARE(segments.size(), 1);
        // First line of the rule: a refused address never becomes an anchor in the rendered HTML.
        // The view then checks the address again when a link is activated.
        QCOMPARE(segments[0].html.contains(QLatin1String("<a ")), link);
        // A click on whatever the label shows opens only allowed links.
        MarkdownView view;
        QList<QUrl> opened;
        // Records addresses instead of opening them, so the test can see what would have been
        // opened and starts no browser.
        view.setLinkOpener([&](const QUrl& url) { opened.append(url); });
        view.setMarkdown(markdown);
        // A link can be reached with the keyboard; text without one is no Tab stop.
        const QList<QLabel*> labels = view.findChildren<QLabel*>();
        QCOMPARE(labels.size(), 1);
        // Keyboard access follows the presence of a link, so Tab stops only at text where there is
        // something to activate.
        QCOMPARE(labels.first()->textInteractionFlags().testFlag(Qt::LinksAccessibleByKeyboard), link);
        QCOMPARE(labels.first()->focusPolicy() == Qt::TabFocus, link);
        // Called directly with addresses that are not in the row's Markdown, so the check in
        // activateLink is tested on its own. The refused address must not reach the opener, which
        // is why the list ends with a single entry.
        QCOMPARE(view.activateLink(QStringLiteral("file:///etc/passwd")), false);
        QCOMPARE(view.activateLink(QStringLiteral("https://a.example/")), true);
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://a.example/"))});
    }

    // The picture is not referenced at all, so showing an answer cannot cause a load from the
    // address in it; the alternative text takes its place.
    void imagesInMarkdownShowTheirAltText()
    {
        const QList<MarkdownSegment> segments =
            MarkdownRenderer::render(QStringLiteral("![a cat](https://x.example/cat.png)"));
        QCOMPARE(segments.size(), 1);
        QVERIFY(!segments[0].html.contains(QLatin1String("<img")));
        QVERIFY(segments[0].html.contains(QLatin1String("a cat")));
    }

    void copyPutsTheExactCodeOnTheClipboard()
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        // Puts rich text on the clipboard first. Copying has to replace the whole content: if the
        // old HTML remained, a paste into a rich text editor could insert that instead of the
        // code. The clipboard takes ownership of the object, so it is not deleted here.
        auto* other = new QMimeData;
        other->setHtml(QStringLiteral("<b>old</b>"));
        clipboard->setMimeData(other);
        MessageView view(message(QStringLiteral("assistant"), QStringLiteral("```python\nprint(1)\n```")));
        const QList<CodeBlockWidget*> blocks = view.findChildren<CodeBlockWidget*>();
        QCOMPARE(blocks.size(), 1);
        QCOMPARE(blocks.first()->languageLabel(), QStringLiteral("python"));
        auto* copy = blocks.first()->findChild<QToolButton*>();
        QCOMPARE(copy->accessibleName(), QStringLiteral("Copy code"));
        copy->click();
        QCOMPARE(clipboard->text(), QStringLiteral("print(1)"));
        QVERIFY(!clipboard->mimeData()->hasHtml());
    }

    // The language written after the fence is shown as it stands, even when it looks like markup.
    void aLanguageLikeMarkupIsShownAsWritten()
    {
        const QString language = QStringLiteral("<b>sh</b>");
        MessageView view(message(QStringLiteral("assistant"), "```" + language + "\nls\n```"));
        const QList<CodeBlockWidget*> blocks = view.findChildren<CodeBlockWidget*>();
        QCOMPARE(blocks.size(), 1);
        // A label returns its text as it was set, whether it draws it as markup or not, so finding
        // the text is only half of the check. The width compared afterwards shows how it is drawn.
        QLabel* shown = nullptr;
        QStringList texts;
        for (QLabel* label : blocks.first()->findChildren<QLabel*>()) {
            texts.append(label->text());
            if (label->text() == language)
                shown = label;
        }
        QVERIFY2(shown, qPrintable(texts.join(u'|')));
        // Drawn as markup, the label would be as wide as a bold "sh&" only.
        QVERIFY2(shown->sizeHint().width() >= shown->fontMetrics().horizontalAdvance(language),
                 qPrintable(QString::number(shown->sizeHint().width())));
    }

    // Fixes the defaults that a row uses when no theme is given: the view's own font for text, the
    // system's fixed font for code, and the sizes and gaps as numbers. Changing a default on
    // purpose means changing it here too.
    void theDefaultThemeDrawsWithTheDesktopsFonts()
    {
        MessageView view(message(QStringLiteral("assistant"), kThemedText));
        QCOMPARE(view.themeOption(), ThemeOption::docC());
        const QVariantMap seen = rendered(view);
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.value(QStringLiteral("bodyPointSize")).toDouble(), view.font().pointSizeF());
        QCOMPARE(seen.value(QStringLiteral("bodyFamily")).toString(), view.font().family());
        QCOMPARE(seen.value(QStringLiteral("codeFamily")).toString(),
                 QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        QCOMPARE(seen.value(QStringLiteral("codeScale")).toInt(), 85);
        QCOMPARE(seen.value(QStringLiteral("blockSpacing")).toInt(), 4);
        QCOMPARE(seen.value(QStringLiteral("headingGap")).toInt(), 14);
        const QString style = seen.value(QStringLiteral("style")).toString();
        // The default link and shade colours come from the view's palette, so the expected rules
        // are worked out from the same palette instead of being written as fixed values.
        QVERIFY(style.contains(QStringLiteral("a { color: %1; }").arg(Theme::accent(view.palette()).name())));
        // The shade is partly transparent, so its name is written with the alpha part in front.
        // The short form would drop the alpha and never match.
        QVERIFY(style.contains(
            QStringLiteral("code { font-family: monospace; background-color: %1;")
                .arg(Theme::withAlpha(Theme::secondaryText(view.palette()), 0.15).name(QColor::HexArgb))));
    }

    // Each row sets one theme field and names the entry of rendered() where it should show. The
    // two names can differ: the code family is seen once as the block's font and once in the style
    // rule for inline code.
    void rowsDrawWithTheirTheme_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("seenAs");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("body size") << "bodyPointSize" << QVariant(23.0) << "bodyPointSize" << QVariant(23.0);
        QTest::newRow("body family") << "bodyFamily" << QVariant("Talvo Serif") << "bodyFamily"
                                     << QVariant("Talvo Serif");
        QTest::newRow("code family, blocks")
            << "codeFamily" << QVariant("Talvo Mono") << "codeFamily" << QVariant("Talvo Mono");
        QTest::newRow("code family, inline") << "codeFamily" << QVariant("Talvo Mono") << "style"
                                             << QVariant("code { font-family: 'Talvo Mono';");
        QTest::newRow("code scale") << "codeScale" << QVariant(0.5) << "codeScale" << QVariant(50);
        QTest::newRow("block spacing") << "blockSpacing" << QVariant(11) << "blockSpacing" << QVariant(11);
        QTest::newRow("heading gap") << "headingGap" << QVariant(22) << "headingGap" << QVariant(22);
        QTest::newRow("link colour") << "linkColour" << QVariant(QColor(0x12, 0x34, 0x56)) << "style"
                                     << QVariant("a { color: #123456; }");
        // Alpha comes first in the written colour, so 0xaa, 0xbb, 0xcc with alpha 0x80 is expected
        // as #80aabbcc.
        QTest::newRow("inline code shade")
            << "inlineCodeBackground" << QVariant(QColor(0xaa, 0xbb, 0xcc, 0x80)) << "style"
            << QVariant("background-color: #80aabbcc;");
    }

    void rowsDrawWithTheirTheme()
    {
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        QFETCH(QString, seenAs);
        QFETCH(QVariant, expected);
        // Starts from a default theme and changes one field, so the difference seen in the row can
        // only come from that field. A field name missing from the chain below leaves the defaults
        // in place and the row fails.
        ThemeOption option{QStringLiteral("Test"), MarkdownTheme{}};
        MarkdownTheme& theme = option.theme;
        if (field == QLatin1String("bodyPointSize"))
            theme.bodyPointSize = value.toDouble();
        else if (field == QLatin1String("bodyFamily"))
            theme.bodyFamily = value.toString();
        else if (field == QLatin1String("codeFamily"))
            theme.codeFamily = value.toString();
        else if (field == QLatin1String("codeScale"))
            theme.codeScale = value.toDouble();
        else if (field == QLatin1String("blockSpacing"))
            theme.blockSpacing = value.toInt();
        else if (field == QLatin1String("headingGap"))
            theme.headingGap = value.toInt();
        else if (field == QLatin1String("linkColour"))
            theme.linkColour = value.value<QColor>();
        else if (field == QLatin1String("inlineCodeBackground"))
            theme.inlineCodeBackground = value.value<QColor>();
        // A user's row and an answer alike.
        for (const QString& role : {QStringLiteral("user"), QStringLiteral("assistant")}) {
            MessageView view(message(role, kThemedText), nullptr, option);
            QCOMPARE(view.themeOption().name, QStringLiteral("Test"));
            const QVariant seen = rendered(view).value(seenAs);
            // The same message without the theme gives the value to compare with. The temporary
            // view lives until the end of this statement, long enough for rendered() to read it;
            // what is kept is a value, not a widget.
            const QVariant before = rendered(MessageView(message(role, kThemedText))).value(seenAs);
            if (seenAs == QLatin1String("style")) {
                QVERIFY2(seen.toString().contains(expected.toString()), qPrintable(seen.toString()));
                // The default must not already show the expected value, otherwise the row would
                // pass even if the theme were ignored.
                QVERIFY(!before.toString().contains(expected.toString()));
            } else {
                QCOMPARE(seen, expected);
                QVERIFY(before != expected);
            }
        }
    }

    void rowsFollowTheRoleAndModel_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("user");
        QTest::addColumn<QString>("tag");
        // The user row is given the cloud type on purpose: a user's message shows no model tag,
        // whatever type it carries.
        QTest::newRow("user") << "user" << int(LLMType::Cloud) << true << "";
        // Roles are compared exactly, so "User" is not the user role and the row is drawn as an
        // answer, with the tag of its model type.
        QTest::newRow("capital User") << "User" << int(LLMType::Local) << false << "Local LLM";
        QTest::newRow("local answer") << "assistant" << int(LLMType::Local) << false << "Local LLM";
        QTest::newRow("cloud answer") << "assistant" << int(LLMType::Cloud) << false << "Cloud AI";
    }

    void rowsFollowTheRoleAndModel()
    {
        QFETCH(QString, role);
        QFETCH(int, type);
        QFETCH(bool, user);
        QFETCH(QString, tag);
        MessageView view(message(role, QStringLiteral("hello"), LLMType(type)));
        QCOMPARE(view.isUserMessage(), user);
        QCOMPARE(view.tagText(), tag);
        bool avatar = false;
        for (QLabel* label : view.findChildren<QLabel*>()) {
            // The sparkle label is the avatar. It is looked for among all labels, and the final
            // comparison expects it on every row that is not the user's.
            avatar = avatar || label->text() == QStringLiteral("✨");
            // The tag's colour tells the two kinds of model apart, green for local and blue for
            // cloud, as resolved for the view's palette. User rows have no tag and skip this
            // check.
            if (!tag.isEmpty() && label->text() == tag)
                QVERIFY(label->styleSheet().contains(
                    QStringLiteral("color: ") +
                    Theme::named(tag == QLatin1String("Local LLM") ? Theme::Named::Green : Theme::Named::Blue,
                                 view.palette())
                        .name()));
        }
        QCOMPARE(avatar, !user);
    }

    // The 1000 by 500 picture is scaled by 0.3 to 300 by 150 and keeps its proportions, while the
    // 40 by 20 one is not enlarged. Data that cannot be read gives no picture, and the size in
    // that row is not used.
    void imageMessagesFitTheirImage_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("image");
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide png") << png(QSize(1000, 500)) << true << QSize(300, 150);
        QTest::newRow("small png") << png(QSize(40, 20)) << true << QSize(40, 20);
        QTest::newRow("corrupt") << QByteArray("not an image") << false << QSize();
    }

    void imageMessagesFitTheirImage()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, image);
        QFETCH(QSize, size);
        Message m = message(QStringLiteral("user"), QStringLiteral("*caption*"));
        m.messageType = MessageType::Image;
        m.imageData = data;
        MessageView view(m);
        QCOMPARE(view.showsImage(), image);
        if (image)
            QCOMPARE(view.imageLabel()->pixmap().size(), size);
        // The caption is rendered in every case, so a picture that cannot be read still leaves the
        // message's text.
        QCOMPARE(view.markdownView()->segments().size(), 1);
    }

    // A photo of millions of pixels takes longer to decode than a frame: the row keeps its place at the
    // picture's final size at once, and the picture follows from a worker.
    void anImageRowShowsItsPictureOnceDecoded()
    {
        Message m = message(QStringLiteral("user"), QStringLiteral("caption"));
        m.messageType = MessageType::Image;
        m.imageData = png(QSize(1000, 500));
        MessageView view(m);
        QVERIFY(view.showsImage());
        // The size is already final while the decoding goes on, so the rows below do not jump when
        // the picture arrives.
        QCOMPARE(view.imageLabel()->pixmap().size(), QSize(300, 150));
        // Pixel 150, 75 is the middle of the 300 by 150 picture. It is not red yet, because no
        // event loop has run that could deliver the decoded picture.
        QVERIFY(view.imageLabel()->pixmap().toImage().pixelColor(150, 75) != QColor(Qt::red));
        // The generous timeout is for slow or busy machines; the wait ends as soon as the decoding
        // does.
        QTRY_VERIFY_WITH_TIMEOUT(!view.isDecodingImage(), 30000);
        QCOMPARE(view.imageLabel()->pixmap().toImage().pixelColor(150, 75), QColor(Qt::red));
        // A new text for the row keeps the picture it shows.
        m.content = QStringLiteral("new caption");
        // Only the text differs and the image data is the same, so the row must not decode again.
        // The check directly after the call would catch a new decode, which would make the picture
        // flicker with each change of text.
        view.setMessage(m);
        QVERIFY(!view.isDecodingImage());
        QCOMPARE(view.imageLabel()->pixmap().toImage().pixelColor(150, 75), QColor(Qt::red));
    }

    // Time moves only when the scheduler is advanced, so the steps are exact and need no waiting.
    // The dots at 0, 0.5, 1, 1.5 and 2 are none, one, two, three and none again. The scheduler is
    // declared first so that it outlives the view using it.
    void thinkingRowCountsDots()
    {
        ManualScheduler scheduler;
        AILoadingView view(scheduler);
        const QStringList expected{QString(), QStringLiteral("."), QStringLiteral(".."),
                                   QStringLiteral("..."), QString()};
        for (int step = 0; step < expected.size(); ++step) {
            QCOMPARE(view.dotsText(), expected.at(step));
            scheduler.advance(0.5);
        }
    }
};

// Provides main() with an application object, which widgets, fonts and the clipboard need. The
// test class is defined in a source file, so its generated moc code has to be included after it.
QTEST_MAIN(TestChatRendering)
#include "tst_chat_rendering.moc"
