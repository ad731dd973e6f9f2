#pragma once

#include "notes/LongLinePieces.h"

#include <QColor>
#include <QSyntaxHighlighter>
#include <QUrl>

class QTextDocument;

// Styles Markdown as it is typed, line by line: headings, bold, italic, strikethrough, highlight, fenced code
// blocks (carried from line to line in the block state), inline code, lists, links, block quotes and rules.
// Later rules win over earlier ones on the same characters. Only the layout is styled: the text and its undo
// history are never touched. A very long line is shown plainly.
class MarkdownHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    struct Colors
    {
        QColor text;
        QColor dim;       // markers
        QColor secondary; // addresses, fences
        QColor blue;
        QColor purple;
        QColor orange;
        QColor green;
        QColor yellow;
        QColor gray;
        QColor quoteText;
    };

    enum BlockState
    {
        Normal = 0,
        InCodeBlock = 1,
        // A horizontal rule, which the editor's layout gives room above and below.
        Rule = 2
    };

    // Lines longer than this are shown plainly, as are the pieces the editor holds them in.
    static constexpr qsizetype longestStyledLine = LongLinePieces::longestLine;

    explicit MarkdownHighlighter(QTextDocument* document);

    // Colours for a light or dark text background.
    static Colors colorsFor(bool dark);
    void setColors(const Colors& colors);
    void setBaseFont(const QFont& font);

    // The link under a position of a line, when its address may be opened (http, https, mailto only).
    static std::optional<QUrl> linkAt(const QString& line, int position);
    static bool isOpenableUrl(const QUrl& url);

protected:
    void highlightBlock(const QString& line) override;

private:
    void updateMonoFont();

    Colors m_colors;
    QFont m_baseFont;
    QFont m_mono;
};
