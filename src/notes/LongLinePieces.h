#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

class QTextBlock;
class QTextCharFormat;
class QTextCursor;
class QTextDocument;

// How the editor holds a line too long to lay out on every keystroke (pasted data, say): as several
// paragraphs of the document, the line's pieces. Qt lays a paragraph out whole whenever its text changes, so
// a keystroke in a line of megabytes would take seconds; in a piece it costs what it costs in a short line.
//
// The paragraph break between two pieces (a seam) is not part of the note's text. It is marked by the
// character format of the break itself, so undo and redo bring a removed seam back as a seam, while a line
// break the person types or pastes comes in a plain format and is never taken for one.
class LongLinePieces
{
public:
    // Lines longer than this are held in pieces, none longer than `longestPiece` when made.
    static constexpr qsizetype longestLine = 10'000;
    static constexpr qsizetype longestPiece = 8'000;

    // Where the pieces of a line begin, after its first: empty for a line of no more than `longestLine`.
    // A piece ends after a space where it can, and never inside a character made of several code units.
    static QList<qsizetype> pieceStarts(QStringView line);
    static bool holdsLongLine(QStringView text);

    // Inserts text at the cursor, with each of its long lines in pieces. A carriage return ends a line as a
    // line feed does, so no piece starts with a line break.
    static void insert(QTextCursor& cursor, QStringView text);

    // The note's text of the document between two positions of it (the whole of it by default): its plain
    // text without the seams, its no-break spaces kept.
    static QString text(const QTextDocument& document, int from = 0, int to = -1);

    // A position of the note's text in the document, and back. A position at a seam is the end of the piece
    // before it.
    static int documentPosition(const QTextDocument& document, qsizetype textPosition);
    static qsizetype textPosition(const QTextDocument& document, int documentPosition);

    // A word step forwards (or backwards) from a position in a piece, as it would go in the line held whole:
    // where it ends or, for a step out of the line, the edge of the line it leaves from. None for a position
    // outside the pieces of a line.
    struct WordStep
    {
        int position = 0;
        bool leavesLine = false;
    };
    static std::optional<WordStep> wordStep(const QTextDocument& document, int position, bool forward);

    static bool startsAfterSeam(const QTextBlock& block);
    // Whether a character format is a seam's.
    static bool marksSeam(const QTextCharFormat& format);
    // Whether the block is one piece of a longer line.
    static bool isPiece(const QTextBlock& block);
    // A piece after a seam, emptied of its text.
    static bool isEmptyPiece(const QTextBlock& block);

private:
    static QTextCharFormat seamFormat();
};
