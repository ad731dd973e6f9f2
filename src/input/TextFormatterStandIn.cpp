#include "input/TextFormatterStandIn.h"

#include <QList>

#include <algorithm>

namespace {

QString cleaned(const QString& text)
{
    QString kept;
    for (QChar c : text) {
        if (c.isLetterOrNumber() || c.isPunct() || c == QLatin1Char(' ') || c.isMark())
            kept.append(c);
    }
    while (kept.contains(QLatin1String("  ")))
        kept.replace(QLatin1String("  "), QLatin1String(" "));
    return kept.trimmed();
}

} // namespace

QString TextFormatter::formatSegment(const QString& segment, const QString& previousText, bool isNewSession,
                                     const std::function<void(const QString&)>& onFormatted)
{
    QString result = cleaned(segment);
    const QString previous = previousText.trimmed();
    if (!result.isEmpty() && !previous.isEmpty()) {
        const QString lastWord = previous.split(QLatin1Char(' ')).last();
        const QString firstWord = result.section(QLatin1Char(' '), 0, 0);
        if (firstWord.compare(lastWord, Qt::CaseInsensitive) == 0)
            result = result.section(QLatin1Char(' '), 1).trimmed();
    }
    const bool sentenceStart = isNewSession || previous.endsWith(QLatin1Char('.')) ||
                               previous.endsWith(QLatin1Char('!')) || previous.endsWith(QLatin1Char('?'));
    if (sentenceStart && !result.isEmpty())
        result[0] = result.at(0).toUpper();
    if (onFormatted)
        onFormatted(result);
    return result;
}

QString TextFormatter::deduplicateSegment(const QString& segment)
{
    for (const QString& entry : std::as_const(trackedSegments)) {
        if (entry == segment || entry.contains(segment) || calculateSimilarity(entry, segment) > 0.9)
            return {};
    }
    trackedSegments.append(segment);
    while (trackedSegments.size() > maxTrackedSegments)
        trackedSegments.removeFirst();
    return segment;
}

double TextFormatter::calculateSimilarity(const QString& a, const QString& b)
{
    if (a.isEmpty() && b.isEmpty())
        return 1.0;
    if (a.isEmpty() || b.isEmpty())
        return 0.0;
    QList<int> row(b.size() + 1);
    for (int j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (int i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a.at(i - 1) == b.at(j - 1) ? 0 : 1)});
            diagonal = above;
        }
    }
    return 1.0 - double(row[b.size()]) / double(std::max(a.size(), b.size()));
}

std::pair<QString, QString> TextFormatter::splitCommonPrefix(const QString& a, const QString& b)
{
    qsizetype n = 0;
    while (n < a.size() && n < b.size() && a.at(n) == b.at(n))
        ++n;
    return {b.left(n), b.mid(n)};
}
