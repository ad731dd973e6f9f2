#include "notes/LongLinePieces.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace {

// Marks a paragraph break as a seam between two pieces of one line.
constexpr int seamProperty = QTextFormat::UserProperty + 1;

// Whether a piece may end before `at`: not between the halves of a surrogate pair, nor before a mark that
// combines with the character in front of it.
bool canEndBefore(QStringView line, qsizetype at)
{
    return !line.at(at - 1).isHighSurrogate() && !line.at(at).isLowSurrogate() && !line.at(at).isMark();
}

// Where the line starting at `start` ends: at the next character the document takes for a paragraph break
// (a carriage return as well as a line feed), or at the end of the text.
qsizetype lineEnd(QStringView text, qsizetype start)
{
    for (qsizetype at = start; at < text.size(); ++at) {
        const QChar c = text.at(at);
        if (c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator)
            return at;
    }
    return text.size();
}

} // namespace

QList<qsizetype> LongLinePieces::pieceStarts(QStringView line)
{
    QList<qsizetype> starts;
    if (line.size() <= longestLine)
        return starts;
    for (qsizetype start = 0; line.size() - start > longestPiece;) {
        qsizetype end = start + longestPiece;
        const qsizetype earliest = start + longestPiece / 2;
        qsizetype space = end - 1;
        while (space >= earliest && !line.at(space).isSpace())
            --space;
        if (space >= earliest) {
            end = space + 1;
        } else {
            while (end > earliest && !canEndBefore(line, end))
                --end;
            if (line.at(end).isLowSurrogate())
                ++end;
        }
        starts << end;
        start = end;
    }
    return starts;
}

bool LongLinePieces::holdsLongLine(QStringView text)
{
    for (qsizetype start = 0; start < text.size();) {
        const qsizetype end = lineEnd(text, start);
        if (end - start > longestLine)
            return true;
        start = end + 1;
    }
    return false;
}

void LongLinePieces::insert(QTextCursor& cursor, QStringView text)
{
    // The text's own line breaks are inserted as plain ones, whatever the format at the cursor.
    const QTextCharFormat plain;
    qsizetype inserted = 0;
    for (qsizetype start = 0; start < text.size();) {
        const qsizetype end = lineEnd(text, start);
        for (const qsizetype pieceStart : pieceStarts(text.mid(start, end - start))) {
            cursor.insertText(text.mid(inserted, start + pieceStart - inserted).toString(), plain);
            cursor.insertBlock(QTextBlockFormat(), seamFormat());
            inserted = start + pieceStart;
        }
        start = end + 1;
    }
    cursor.insertText(text.mid(inserted).toString(), plain);
}

QString LongLinePieces::text(const QTextDocument& document, int from, int to)
{
    if (to < 0)
        to = document.characterCount() - 1;
    QString text;
    text.reserve(to - from);
    for (QTextBlock block = document.findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        // The paragraph break before the block is in the range.
        if (block.position() > from && !startsAfterSeam(block))
            text += u'\n';
        const int start = std::max(from, block.position()) - block.position();
        const int end = std::min(to, block.position() + block.length() - 1) - block.position();
        text += QStringView(block.text()).mid(start, end - start);
    }
    // A line separator within a paragraph is a line break of the note; no-break spaces stay as they are.
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

int LongLinePieces::documentPosition(const QTextDocument& document, qsizetype textPosition)
{
    qsizetype seams = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (startsAfterSeam(block))
            ++seams;
        if (textPosition + seams <= block.position() + block.length() - 1)
            return int(textPosition + seams);
    }
    return document.characterCount() - 1;
}

qsizetype LongLinePieces::textPosition(const QTextDocument& document, int documentPosition)
{
    qsizetype seams = 0;
    for (QTextBlock block = document.begin().next(); block.isValid() && block.position() <= documentPosition;
         block = block.next())
        seams += startsAfterSeam(block) ? 1 : 0;
    return documentPosition - seams;
}

std::optional<LongLinePieces::WordStep> LongLinePieces::wordStep(const QTextDocument& document, int position,
                                                                 bool forward)
{
    const QTextBlock block = document.findBlock(position);
    if (!isPiece(block))
        return std::nullopt;
    // The piece with its neighbours in the line (past any emptied of their text): a word runs across one seam
    // at most, short of words thousands of characters long.
    QTextBlock first = block;
    while (startsAfterSeam(first) && (first == block || isEmptyPiece(first)))
        first = first.previous();
    QTextBlock last = block;
    while (startsAfterSeam(last.next()) && (last == block || isEmptyPiece(last)))
        last = last.next();
    QString text;
    int offset = 0;
    for (QTextBlock piece = first;; piece = piece.next()) {
        if (piece == block)
            offset = int(text.size()) + position - block.position();
        text += piece.text();
        if (piece == last)
            break;
    }
    const bool atLineStart = offset == 0 && !startsAfterSeam(first);
    const bool atLineEnd = offset == text.size() && !startsAfterSeam(last.next());
    if (forward ? atLineEnd : atLineStart)
        return WordStep{forward ? last.position() + last.length() - 1 : first.position(), true};
    QTextLayout words(text);
    const int reached = forward ? words.nextCursorPosition(offset, QTextLayout::SkipWords)
                                : words.previousCursorPosition(offset, QTextLayout::SkipWords);
    int start = 0;
    for (QTextBlock piece = first;; piece = piece.next()) {
        if (reached <= start + piece.length() - 1 || piece == last)
            return WordStep{piece.position() + std::min(reached - start, piece.length() - 1), false};
        start += piece.length() - 1;
    }
}

bool LongLinePieces::startsAfterSeam(const QTextBlock& block)
{
    return block.isValid() && marksSeam(block.charFormat());
}

bool LongLinePieces::marksSeam(const QTextCharFormat& format)
{
    return format.boolProperty(seamProperty);
}

bool LongLinePieces::isPiece(const QTextBlock& block)
{
    return startsAfterSeam(block) || startsAfterSeam(block.next());
}

bool LongLinePieces::isEmptyPiece(const QTextBlock& block)
{
    return block.length() == 1 && startsAfterSeam(block);
}

QTextCharFormat LongLinePieces::seamFormat()
{
    QTextCharFormat format;
    format.setProperty(seamProperty, true);
    return format;
}
