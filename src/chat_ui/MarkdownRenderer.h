#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One piece of a rendered message: some blocks of prose as rich text, or one code block with its language.
// Pieces from inside a list item or a quote carry how deep they sit, so a code block in a numbered step
// lines up under the step's text.
struct MarkdownSegment
{
    enum class Kind
    {
        Prose,
        Code,
    };

    Kind kind = Kind::Prose;
    QString html;                    // prose only
    QString code;                    // code only: the block's text without its last line break
    std::optional<QString> language; // code only: the first word after the opening fence
    // Code only: too large to colour and lay out as rich text; shown as plain text in a scrolling box. A
    // table too large to lay out comes as such a block too, with its Markdown as the text.
    bool plain = false;
    int indent = 0;      // list and quote levels the piece sits in
    bool quoted = false; // inside a quote
    // Prose only: the piece is one table, which keeps the width its columns need and scrolls sideways in a
    // message narrower than that.
    bool table = false;

    friend bool operator==(const MarkdownSegment&, const MarkdownSegment&) = default;
};

// Turns the Markdown of a message (GitHub flavour: tables, strikethrough, autolinks, task lists) into
// segments for the message view. Raw HTML is left out, images show their alternative text (nothing is
// fetched), and only http, https and mailto links stay links; any other link shows as its text.
// Every code block becomes a code segment, also inside lists and quotes. What would take the window long to
// lay out is bounded: lists and quotes deeper than kMaxNesting show their content flat at that level, and
// code blocks or tables past their limits come as plain code segments.
class MarkdownRenderer
{
public:
    static constexpr int kMaxNesting = 6;
    static constexpr int kMaxHighlightedCode = 20000; // characters
    static constexpr int kMaxTableCells = 2000;
    static constexpr int kMaxTableColumns = 64;
    // Prose is cut into pieces of about this many characters of rich text.
    static constexpr int kProsePiece = 4000;

    // Safe on any thread once prepare() ran on the main thread.
    static QList<MarkdownSegment> render(const QString& markdown);
    // Registers the Markdown extensions (once; later calls do nothing).
    static void prepare();
    static bool isOpenableLink(const QUrl& url);
};
