/*
 * Turns recognised speech into text ready to insert and supplies the comparisons that go with it.
 * Final segments pass through formatSegment, which filters characters, tidies spaces, settles the
 * case of the first letter from the preceding text and reports the result to the owner. Interim
 * segments pass through deduplicateSegment, whose outcome depends on the order of calls, since
 * survivors are remembered in m_trackedSegments. Comparisons split both texts with characters(),
 * so distances, prefixes and overlaps are measured in whole grapheme clusters.
 */
#include "transcript/TextFormatter.h"

#include "log/Log.h"

#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

TALVO_LOGGING_CATEGORY(lcTextFormatter, "TextFormatter")

bool TextFormatter::isAllowedCharacter(char32_t scalar)
{
    // A tab is a control character by category, so it needs its own test; line feeds and other
    // control characters reach the default case and are dropped.
    if (scalar == U'\t')
        return true;
    switch (QChar::category(scalar)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    // Combining marks belong to letters: a decomposed accent must survive the clean-up.
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Separator_Space:
        return true;
    default:
        return false;
    }
}

namespace {

bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimHorizontalSpace(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text.at(begin)))
        ++begin;
    while (end > begin && isHorizontalSpace(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Expects trimmed text, as a trailing space would hide the punctuation. Empty text counts as a
// sentence end, so a segment with nothing before it gets a capital.
bool isSentenceEnd(const QString& trimmedPrevious)
{
    return trimmedPrevious.isEmpty() || trimmedPrevious.endsWith(u'.') || trimmedPrevious.endsWith(u'!') ||
           trimmedPrevious.endsWith(u'?');
}

bool isCommonWord(const QString& word)
{
    static const QSet<QString> words{QStringLiteral("I"), QStringLiteral("I'll"), QStringLiteral("I'd"),
                                     QStringLiteral("I'm"), QStringLiteral("I've")};
    return words.contains(word);
}

QString quoted(const QString& text)
{
    return u'"' + text + u'"';
}

int distance(const QStringList& a, const QStringList& b)
{
    // Two rows of the edit-distance table are enough.
    std::vector<int> previous(size_t(b.size()) + 1);
    std::vector<int> current(size_t(b.size()) + 1);
    for (size_t j = 0; j < previous.size(); ++j)
        previous[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        current[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            // previous[j] is the cost of turning the first i - 1 entries of a into the first j of
            // b. The candidates are a deletion, an insertion, and a replacement that is free for
            // equal entries.
            const int substitution = previous[size_t(j - 1)] + (a.at(i - 1) == b.at(j - 1) ? 0 : 1);
            current[size_t(j)] =
                std::min({previous[size_t(j)] + 1, current[size_t(j - 1)] + 1, substitution});
        }
        std::swap(previous, current);
    }
    // The swap has put the finished row in previous. If a is empty, the loop never runs and the
    // initial row yields the size of b.
    return previous.back();
}

} // namespace

// Composing can shorten a cluster, so joined results may differ in UTF-16 length from the source,
// and positions in the list aren't offsets into text.
QStringList TextFormatter::characters(const QString& text)
{
    QStringList result;
    if (text.isEmpty())
        return result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        result.append(text.mid(start, end - start).normalized(QString::NormalizationForm_C));
        start = end;
    }
    return result;
}

qsizetype TextFormatter::characterCount(const QString& text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

int TextFormatter::levenshteinDistance(const QString& a, const QString& b)
{
    return distance(characters(a), characters(b));
}

double TextFormatter::calculateSimilarity(const QString& a, const QString& b)
{
    if (a.isEmpty())
        return b.isEmpty() ? 1.0 : 0.0;
    if (b.isEmpty())
        return 0.0;
    const QStringList left = characters(a);
    const QStringList right = characters(b);
    // Both lists have at least one entry here, so the division is defined. "kitten" and "sitting"
    // are 3 edits apart and the longer has 7 characters, which gives 1 - 3/7, about 0.57.
    const qsizetype longer = std::max(left.size(), right.size());
    return 1.0 - double(distance(left, right)) / double(longer);
}

std::pair<QString, QString> TextFormatter::splitCommonPrefix(const QString& a, const QString& b)
{
    const QStringList left = characters(a);
    const QStringList right = characters(b);
    const qsizetype limit = std::min(left.size(), right.size());
    qsizetype common = 0;
    while (common < limit && left.at(common) == right.at(common))
        ++common;
    return {left.mid(0, common).join(QString()), right.mid(common).join(QString())};
}

QString TextFormatter::removeDisallowedCharacters(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair is judged as one code point and copied or dropped as a whole. A lone
        // surrogate is tested by itself and rejected.
        const bool pair =
            text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const char32_t scalar =
            pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
        if (isAllowedCharacter(scalar))
            result.append(text.mid(i, pair ? 2 : 1));
        if (pair)
            ++i;
    }
    return result;
}

// Changes only the first code point, so text that opens with a quote mark or bracket keeps its
// case.
QString TextFormatter::capitalizeFirst(const QString& text)
{
    if (text.isEmpty())
        return text;
    const bool pair = text.at(0).isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate();
    const char32_t first = pair ? QChar::surrogateToUcs4(text.at(0), text.at(1)) : text.at(0).unicode();
    const qsizetype firstLength = pair ? 2 : 1;
    return QStringView(QChar::fromUcs4(QChar::toTitleCase(first))).toString() + text.mid(firstLength);
}

QString TextFormatter::formatSegment(const QString& text, const QString& previousText,
                                     bool isNewRecordingSession, Owner* owner)
{
    if (text.isEmpty())
        return text;

    // Filtering comes before the space clean-up because a removed symbol can leave two spaces
    // behind, as the plus sign in "a + b" does. The loop is needed because one pass only turns
    // four spaces into two.
    QString cleaned = removeDisallowedCharacters(text);
    while (cleaned.contains(QLatin1String("  ")))
        cleaned.replace(QLatin1String("  "), QLatin1String(" "));
    cleaned = trimHorizontalSpace(cleaned);
    if (cleaned.isEmpty())
        return cleaned;

    QString result;
    // A new session ignores previousText altogether, so the repeated-word check at the end is
    // skipped too.
    if (isNewRecordingSession) {
        result = capitalizeFirst(cleaned);
        Log::userContent(lcTextFormatter(),
                         QStringLiteral("💬 Capitalized first letter (new recording session): ") +
                             quoted(result));
    } else {
        const QString previous = trimHorizontalSpace(previousText);
        const QString firstWord = cleaned.section(u' ', 0, 0);
        const bool sentenceStart = isSentenceEnd(previous);
        const bool commonWord = isCommonWord(firstWord);
        if (sentenceStart && !commonWord) {
            result = capitalizeFirst(cleaned);
            Log::userContent(lcTextFormatter(), QStringLiteral("💬 Capitalized first letter: ") + result +
                                                    QStringLiteral("\" (previous text ended with sentence "
                                                                   "punctuation)"));
        } else if (commonWord) {
            result = cleaned;
            Log::userContent(lcTextFormatter(),
                             QStringLiteral("💬 Preserved capitalization for common word: ") +
                                 quoted(firstWord));
        } else {
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, cleaned);
            const qsizetype firstLength = finder.toNextBoundary();
            const QString first = cleaned.left(firstLength);
            const QString suffix = QStringLiteral(" (previous: ") + quoted(previous) + u')';
            // Also true for digits and scripts without case, which toLower leaves as they are. A
            // capitalised name in mid-sentence is lowered as well; only the words in isCommonWord
            // are spared.
            if (first == first.toUpper()) {
                result = first.toLower() + cleaned.mid(firstLength);
                Log::userContent(lcTextFormatter(), QStringLiteral("💬 Forced lowercase for first letter: ") +
                                                        quoted(result) + suffix);
            } else {
                result = cleaned;
                Log::userContent(lcTextFormatter(),
                                 QStringLiteral("💬 Keeping original case: ") + quoted(result) + suffix);
            }
        }

        if (!previousText.isEmpty()) {
            const QStringList previousPieces = previousText.split(u' ');
            QStringList pieces = result.split(u' ');
            // After "see you on", the segment "On Monday" has already become "on Monday" and is
            // now cut to "Monday". Attached punctuation is part of the word, so "on," wouldn't
            // match.
            if (previousPieces.last().toLower() == pieces.first().toLower()) {
                pieces.removeFirst();
                result = pieces.join(u' ');
            }
        }
    }

    // The result may be empty here, when the segment was just the repeated word, and the owner
    // receives that empty text.
    if (owner)
        owner->setLastInsertedText(result);
    return result;
}

QString TextFormatter::deduplicateSegment(const QString& text)
{
    if (text.isEmpty())
        return text;

    // Tracked segments are stored in composed form, so the new text needs the same form for == and
    // contains to work.
    QString current = text.normalized(QString::NormalizationForm_C);
    // Runs from the oldest segment to the newest, and each cut works on what the earlier ones
    // left. A return inside the loop leaves the tracked list unchanged.
    for (const QString& tracked : std::as_const(m_trackedSegments)) {
        if (tracked.isEmpty())
            continue;
        if (tracked == current) {
            Log::console(lcTextFormatter(), QStringLiteral("🔍 Detected exact duplicate segment, removing"));
            return QString();
        }
        if (!current.isEmpty()) {
            const double similarity = calculateSimilarity(tracked, current);
            if (similarity > 0.9) {
                Log::console(lcTextFormatter(),
                             QStringLiteral("🔍 Detected near duplicate segment (similarity: ") +
                                 QString::number(similarity) + QStringLiteral("), removing"));
                return QString();
            }
            if (tracked.contains(current)) {
                Log::console(
                    lcTextFormatter(),
                    QStringLiteral("🔍 New text is completely contained in previous segment, removing"));
                return QString();
            }
        }
        if (current.contains(tracked)) {
            // Deletes every occurrence, which may leave nothing for the later steps.
            current.remove(tracked);
            Log::console(
                lcTextFormatter(),
                QStringLiteral("🔍 Previous segment contained in new text, removing overlapping part"));
        }
        const QStringList trackedCharacters = characters(tracked);
        const QStringList currentCharacters = characters(current);
        const qsizetype shorter = std::min(trackedCharacters.size(), currentCharacters.size());
        // Looks for the longest tail of tracked that opens current. At least three characters must
        // match, or the whole shorter text if it has fewer. With "we go home" tracked and "home
        // now" new, k starts at 8 and matches at 4, leaving " now".
        for (qsizetype k = shorter; k >= std::min<qsizetype>(shorter, 3) && k > 0; --k) {
            if (trackedCharacters.mid(trackedCharacters.size() - k) == currentCharacters.mid(0, k)) {
                current = currentCharacters.mid(k).join(QString());
                Log::console(lcTextFormatter(), QStringLiteral("🔍 Detected ") + QString::number(k) +
                                                    QStringLiteral(" character overlap, removing"));
                break;
            }
        }
    }

    if (current.isEmpty())
        return current;
    // What is stored is the remainder, not the segment as received. The oldest entries go first
    // once there are more than maxTrackedSegments.
    m_trackedSegments.append(current);
    while (m_trackedSegments.size() > maxTrackedSegments)
        m_trackedSegments.removeFirst();
    return current;
}
