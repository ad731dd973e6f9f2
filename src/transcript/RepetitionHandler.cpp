/*
 * Detects dictated text in which phrases, sentences or words come back, and replaces the session's
 * part of a text control with a repaired version. fixRepetitionInActiveField drives this: it reads
 * the control, locates the finalized text, asks hasRepetitionPattern for a verdict, gets the
 * replacement from extractFirstMeaningfulSentence and passes the whole new content to the
 * ControlTextRewriter. isRepetitionOfPreviousText is a separate check that compares a new text
 * with the one before it and changes nothing. Similarity scores come from TextFormatter's static
 * helpers and run from 0 to 1.
 */
#include "transcript/RepetitionHandler.h"

#include "log/Log.h"
#include "transcript/ControlTextRewriter.h"
#include "transcript/TextFormatter.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>
#include <optional>

TALVO_LOGGING_CATEGORY(lcRepetitionHandler, "RepetitionHandler")

namespace {

QString quoted(const QString& text)
{
    return u'"' + text + u'"';
}

double similarity(const QString& a, const QString& b)
{
    return TextFormatter::calculateSimilarity(a, b);
}

qsizetype length(const QString& text)
{
    return TextFormatter::characterCount(text);
}

QString phrase(const QStringList& words, qsizetype start, qsizetype count)
{
    return words.mid(start, count).join(u' ');
}

// The line edit wins when both are given. No value means there is no control of a supported type,
// which differs from a control holding an empty text.
std::optional<QString> controlText(QLineEdit* textField, QWidget* textView)
{
    if (textField)
        return textField->text();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(textView))
        return plain->toPlainText();
    if (auto* rich = qobject_cast<QTextEdit*>(textView))
        return rich->toPlainText();
    return std::nullopt;
}

} // namespace

RepetitionHandler::RepetitionHandler(ControlTextRewriter& directTextInsertion, TextFormatter& textFormatter)
    : m_directTextInsertion(directTextInsertion)
    , m_textFormatter(textFormatter)
{}

QStringList RepetitionHandler::words(const QString& text)
{
    return text.split(u' ', Qt::SkipEmptyParts);
}

// Only full stops separate sentences; question and exclamation marks stay inside a piece. The full
// stop itself is lost, so callers add it back.
QStringList RepetitionHandler::sentences(const QString& text)
{
    QStringList result;
    for (const QString& piece : text.split(u'.')) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            result.append(trimmed);
    }
    return result;
}

bool RepetitionHandler::hasRepetitionPattern(const QString& text) const
{
    const QStringList characters = TextFormatter::characters(text);
    const QStringList allWords = words(text);
    if (characters.size() < 15 || allWords.size() <= 5)
        return false;

    // With an odd count the extra character goes to the second half. "the cat sat the cat sat" has
    // 23 characters, split 11 and 12; the halves differ by one leading space, so the score is 1 -
    // 1/12, about 0.92, and counts as a repetition.
    const qsizetype half = characters.size() / 2;
    const double halves =
        similarity(characters.mid(0, half).join(QString()), characters.mid(half).join(QString()));
    if (halves > 0.8) {
        Log::console(lcRepetitionHandler(),
                     QStringLiteral("⚠️ Detected similar halves in text (similarity: ") +
                         QString::number(halves) + u')');
        return true;
    }

    const QStringList allSentences = sentences(text);
    for (qsizetype i = 0; i + 1 < allSentences.size(); ++i) {
        if (length(allSentences.at(i)) < 11)
            continue;
        const double value = similarity(allSentences.at(i), allSentences.at(i + 1));
        if (value > 0.8) {
            Log::console(lcRepetitionHandler(),
                         QStringLiteral("⚠️ Detected similar adjacent sentences (similarity: ") +
                             QString::number(value) + u')');
            return true;
        }
    }

    const qsizetype count = allWords.size();
    if (count >= 8) {
        // Longer phrases are tried first. The bounds on i and j keep the two windows from
        // overlapping: with 8 words the first length is 4, which allows only words 0-3 against
        // words 4-7.
        for (qsizetype phraseLength = std::min<qsizetype>(count / 2, 6); phraseLength >= 3; --phraseLength) {
            for (qsizetype i = 0; i <= count - 2 * phraseLength; ++i) {
                const QString first = phrase(allWords, i, phraseLength).toLower();
                for (qsizetype j = i + phraseLength; j <= count - phraseLength; ++j) {
                    const QString second = phrase(allWords, j, phraseLength).toLower();
                    const double value = similarity(first, second);
                    if (value > 0.9) {
                        Log::userContent(lcRepetitionHandler(),
                                         QStringLiteral("⚠️ Detected repeated phrase: ") + quoted(first) +
                                             QStringLiteral(" and ") + quoted(second) +
                                             QStringLiteral(" (similarity: ") + QString::number(value) +
                                             u')');
                        return true;
                    }
                }
            }
        }
    }

    // Needs three equal words in a row, ignoring case, of at least three characters, so "no no no"
    // doesn't count.
    for (qsizetype i = 0; i + 2 < count; ++i) {
        const QString word = allWords.at(i).toLower();
        if (length(allWords.at(i)) >= 3 && word == allWords.at(i + 1).toLower() &&
            word == allWords.at(i + 2).toLower()) {
            Log::userContent(lcRepetitionHandler(), QStringLiteral("⚠️ Detected word stuttering: ") +
                                                        quoted(allWords.at(i)) +
                                                        QStringLiteral(" repeated 3+ times"));
            return true;
        }
    }
    return false;
}

// Collapses each run of near-equal words to its first one; sentences of five words or fewer come
// back untouched. The comparison is case-sensitive, and words of up to 10 characters must match
// exactly, since one edit in 10 scores just 0.9.
QString RepetitionHandler::removeRepeatedWords(const QString& sentence) const
{
    const QStringList allWords = words(sentence);
    if (allWords.size() <= 5)
        return sentence;

    QStringList kept;
    qsizetype i = 0;
    while (i < allWords.size()) {
        const QString& word = allWords.at(i);
        kept.append(word);
        qsizetype next = i + 1;
        while (next < allWords.size() && similarity(word, allWords.at(next)) > 0.9)
            ++next;
        if (next > i + 1)
            Log::userContent(lcRepetitionHandler(),
                             QStringLiteral("🧹 Skipping repeated word: ") + quoted(word));
        i = next;
    }
    return kept.join(u' ');
}

QString RepetitionHandler::deduplicateSentences(const QString& text) const
{
    const QStringList allSentences = sentences(text);
    if (allSentences.isEmpty())
        return text;

    QStringList kept;
    for (const QString& sentence : allSentences) {
        // Compares with all kept sentences, not just the neighbour. The kept ones have already
        // been through removeRepeatedWords, while the candidate is still in its raw form.
        const bool repeated = std::any_of(kept.cbegin(), kept.cend(), [&](const QString& earlier) {
            return similarity(sentence, earlier) > 0.7;
        });
        if (!repeated)
            kept.append(removeRepeatedWords(sentence));
    }
    QString result = kept.join(QStringLiteral(". "));
    if (!result.endsWith(u'.'))
        result.append(u'.');
    return result;
}

// Once the first sentence has 11 characters, it alone is returned and later sentences are dropped,
// repeated or not. A shorter opening such as "Yes" sends the whole text through
// deduplicateSentences instead.
QString RepetitionHandler::extractFirstMeaningfulSentence(const QString& text) const
{
    const QStringList allSentences = sentences(text);
    if (!allSentences.isEmpty() && length(allSentences.first()) >= 11) {
        Log::userContent(lcRepetitionHandler(),
                         QStringLiteral("🧹 Extracting first meaningful sentence: ") +
                             quoted(allSentences.first()));
        return allSentences.first() + u'.';
    }
    return deduplicateSentences(text);
}

bool RepetitionHandler::fixRepetitionInActiveField(QLineEdit* textField, QWidget* textView,
                                                   const QString& finalizedText)
{
    const std::optional<QString> content = controlText(textField, textView);
    // Stopping here matters because the rewriter, given no usable control, would turn to the
    // focused element of the active application.
    if (!content)
        return false;

    // Only what this session dictated may be repaired; the user's own text around it is never touched.
    if (finalizedText.isEmpty())
        return false;
    // The last occurrence is used, so an identical passage earlier in the control stays as it is.
    const qsizetype start = content->lastIndexOf(finalizedText);
    if (start < 0)
        return false;
    if (!hasRepetitionPattern(finalizedText))
        return false;

    Log::console(lcRepetitionHandler(), QStringLiteral("⚠️ Detected problematic repetition pattern"));
    const QString repaired = extractFirstMeaningfulSentence(finalizedText);
    // A single sentence that already ends in a full stop can come back identical; the control
    // isn't written then.
    if (repaired == finalizedText)
        return false;

    Log::console(lcRepetitionHandler(), QStringLiteral("🧹 Applying fix for repetition pattern"));
    // Positions are UTF-16 units throughout. With start 10 and 12 units of finalized text, units
    // 0-9 are kept, then comes the repair, then everything from unit 22.
    const QString newContent = content->left(start) + repaired + content->mid(start + finalizedText.size());
    // The new content already holds everything that should stay, so no finalized text is added to it.
    return m_directTextInsertion.resetForSevereRepetition(newContent, textField, textView, QString());
}

bool RepetitionHandler::isRepetitionOfPreviousText(const QString& previousText, const QString& newText) const
{
    if (previousText.isEmpty() || newText.isEmpty() || length(previousText) < 10)
        return false;

    if (newText != previousText && newText.startsWith(previousText) && newText.size() > previousText.size()) {
        const QString addition = newText.mid(previousText.size()).trimmed();
        const QStringList additionWords = words(addition);
        // An addition of one or two words ends the check here, without the pattern test further
        // down.
        if (additionWords.size() < 3)
            return false;
        const QStringList previousWords = words(previousText);
        const qsizetype k = additionWords.size();
        // Slides a window as long as the addition over the previous words. After "we should meet
        // on monday", the addition "meet on monday" has k = 3 and matches at i = 2. With more
        // added than previous words the loop doesn't run.
        for (qsizetype i = 0; i <= previousWords.size() - k; ++i) {
            const QString window = phrase(previousWords, i, k);
            if (similarity(window, addition) > 0.8) {
                Log::userContent(lcRepetitionHandler(),
                                 QStringLiteral("⚠️ Detected potential repetition: ") + quoted(window) +
                                     QStringLiteral(" vs ") + quoted(addition));
                return true;
            }
        }
    }

    if (hasRepetitionPattern(newText)) {
        Log::console(lcRepetitionHandler(), QStringLiteral("⚠️ Detected repeated phrases in new text"));
        return true;
    }
    return false;
}
