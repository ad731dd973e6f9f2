/*
 * Reduces a decoder's raw hypothesis to its spoken words by testing the ends of each
 * space-separated token.
 */
#include "speech/SpeechDecoder.h"

QStringList SpeechDecoder::wordsOf(const QString& hypothesis)
{
    QStringList words;
    const QStringList tokens = hypothesis.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& token : tokens) {
        const bool marker = token.startsWith(QLatin1Char('<')) && token.endsWith(QLatin1Char('>'));
        // Both ends must match: "[noise] go ++um++" leaves only "go", while "[go" stays.
        const bool filler = (token.startsWith(QLatin1Char('[')) && token.endsWith(QLatin1Char(']'))) ||
                            (token.startsWith(QStringLiteral("++")) && token.endsWith(QStringLiteral("++")));
        if (!marker && !filler)
            words << token;
    }
    return words;
}
