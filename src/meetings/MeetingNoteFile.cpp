#include "meetings/MeetingNoteFile.h"

#include <QUuid>

#include <algorithm>

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace {

// A value kept on one front-matter line: a line break in it would start a new key line on the next read.
QString singleLine(const QString& value)
{
    QString line = value;
    for (QChar& c : line) {
        if (MeetingNoteFile::isLineBreak(c))
            c = u' ';
    }
    return line;
}

bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

QString trimSpacesAndTabs(const QString& line)
{
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && isSpaceOrTab(line.at(start)))
        ++start;
    while (end > start && isSpaceOrTab(line.at(end - 1)))
        --end;
    return line.mid(start, end - start);
}

enum class Heading
{
    None,
    Transcript,
    Summary,
};

Heading headingOf(const QString& line)
{
    const QString key = trimSpacesAndTabs(line).toLower();
    if (key == QLatin1String("## transcript"))
        return Heading::Transcript;
    if (key == QLatin1String("## summary"))
        return Heading::Summary;
    return Heading::None;
}

QString joinTrimmed(const QStringList& lines, qsizetype from, qsizetype to)
{
    if (from >= to)
        return {};
    return lines.mid(from, to - from).join(u'\n').trimmed();
}

} // namespace

bool MeetingNoteFile::isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QStringList MeetingNoteFile::splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text.at(i))) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    lines.append(text.mid(start));
    return lines;
}

bool MeetingNoteFile::isUsableId(const QString& id)
{
    return id.size() == 36 && !QUuid::fromString(id).isNull();
}

QString MeetingNoteFile::newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString MeetingNoteFile::formatDate(const QDateTime& date)
{
    QDateTime utc = date.toUTC();
    utc.setTime(QTime(utc.time().hour(), utc.time().minute(), utc.time().second()));
    return utc.toString(Qt::ISODate);
}

QString MeetingNoteFile::formatDuration(double seconds)
{
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    QString text = QString::fromLatin1(buffer, written.ptr - buffer);
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(QLatin1String("inf")) &&
        !text.contains(QLatin1String("nan")))
        text += QLatin1String(".0");
    return text;
}

double MeetingNoteFile::parseDuration(const QString& text)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return 0;
    char* end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale);
    if (end != bytes.constData() + bytes.size())
        return 0;
    return value;
}

QByteArray MeetingNoteFile::serialize(const MeetingNoteData& data)
{
    QString text;
    text += QLatin1String("---\nid: ") + singleLine(data.id);
    text += QLatin1String("\ntitle: ") + singleLine(data.title);
    text += QLatin1String("\ncreatedAt: ") + formatDate(data.createdAt);
    text += QLatin1String("\nupdatedAt: ") + formatDate(data.updatedAt);
    text += QLatin1String("\nmeetingDuration: ") + formatDuration(data.meetingDuration);
    QStringList attendees;
    for (const QString& attendee : data.attendees)
        attendees.append(singleLine(attendee));
    text += QLatin1String("\nattendees: ") + attendees.join(QLatin1String(", "));
    text += QLatin1String("\ntemplateId: ") + singleLine(data.templateId.value_or(QString()));
    // Names the sections that follow, so a "## Summary" heading inside the content (common in template
    // output) is not taken for the summary on the next read. Readers that do not know the key ignore it.
    QStringList present;
    if (!data.transcript.isEmpty())
        present.append(QStringLiteral("transcript"));
    if (!data.summary.isEmpty())
        present.append(QStringLiteral("summary"));
    text += QLatin1String("\nsections: ") + present.join(QLatin1String(", "));
    text += QLatin1String("\n---\n\n");
    text += data.content + u'\n';
    if (!data.transcript.isEmpty())
        text += QLatin1String("\n## Transcript\n\n") + data.transcript + u'\n';
    if (!data.summary.isEmpty())
        text += QLatin1String("\n## Summary\n\n") + data.summary + u'\n';
    return text.toUtf8();
}

MeetingNoteFile::FrontMatter MeetingNoteFile::parseFrontMatter(const QString& text)
{
    const QStringList lines = splitLines(text);
    if (lines.size() < 2 || lines.first() != QLatin1String("---"))
        return {{}, text};
    const qsizetype closing = lines.indexOf(QStringLiteral("---"), 1);
    if (closing < 0)
        return {{}, text};
    FrontMatter result;
    for (qsizetype i = 1; i < closing; ++i) {
        // Leading colons are skipped; the key ends at the next colon and the value is the rest.
        const QString& line = lines.at(i);
        qsizetype start = 0;
        while (start < line.size() && line.at(start) == u':')
            ++start;
        const qsizetype colon = line.indexOf(u':', start);
        if (colon < 0)
            continue;
        const qsizetype valueStart = colon + 1;
        const QString key = line.mid(start, colon - start).trimmed();
        const QString value = line.mid(valueStart).trimmed();
        if (colon == start || valueStart >= line.size()) // an empty key or nothing after the colon
            continue;
        result.values.insert(key, value);
    }
    result.body = lines.mid(closing + 1).join(u'\n');
    return result;
}

MeetingNoteFile::Sections MeetingNoteFile::parseSections(const QString& body, bool transcriptPresent,
                                                         bool summaryPresent)
{
    // Only exact heading lines count, and they are looked for from the end: the summary starts at the last
    // summary heading, the transcript at the last transcript heading before it. A heading that merely begins
    // like one ("## Summary of decisions"), or one written inside the content, stays in the content.
    const QStringList lines = splitLines(body);
    qsizetype summary = -1;
    for (qsizetype i = lines.size() - 1; summaryPresent && i >= 0 && summary < 0; --i) {
        if (headingOf(lines.at(i)) == Heading::Summary)
            summary = i;
    }
    const qsizetype transcriptLimit = summary >= 0 ? summary : lines.size();
    qsizetype transcript = -1;
    for (qsizetype i = transcriptLimit - 1; transcriptPresent && i >= 0 && transcript < 0; --i) {
        if (headingOf(lines.at(i)) == Heading::Transcript)
            transcript = i;
    }
    Sections sections;
    const qsizetype contentEnd = transcript >= 0 ? transcript : transcriptLimit;
    sections.content = joinTrimmed(lines, 0, contentEnd);
    if (transcript >= 0)
        sections.transcript = joinTrimmed(lines, transcript + 1, transcriptLimit);
    if (summary >= 0)
        sections.summary = joinTrimmed(lines, summary + 1, lines.size());
    return sections;
}

MeetingNoteData MeetingNoteFile::parse(const QString& text, const QString& fileStem, const QDateTime& now)
{
    const FrontMatter frontMatter = parseFrontMatter(text);
    const auto& values = frontMatter.values;
    MeetingNoteData data;

    const QString id = values.value(QStringLiteral("id"));
    if (isUsableId(id))
        data.id = id;
    else if (isUsableId(fileStem))
        data.id = fileStem;
    else
        data.id = newId();

    data.title = values.value(QStringLiteral("title"), QStringLiteral("Untitled Note"));
    const QString templateId = values.value(QStringLiteral("templateId"));
    if (!templateId.isEmpty())
        data.templateId = templateId;

    const auto date = [&](const QString& key) {
        const QDateTime parsed = QDateTime::fromString(values.value(key), Qt::ISODate);
        return parsed.isValid() ? parsed.toUTC() : now;
    };
    data.createdAt = date(QStringLiteral("createdAt"));
    data.updatedAt = date(QStringLiteral("updatedAt"));
    data.meetingDuration = parseDuration(values.value(QStringLiteral("meetingDuration")));

    const QString attendees = values.value(QStringLiteral("attendees"));
    if (!attendees.isEmpty()) {
        for (const QString& name : attendees.split(QLatin1String(", ")))
            data.attendees.append(name.trimmed());
    }

    // Files that name their sections are read by that list; older files by their heading lines alone.
    bool transcriptPresent = true;
    bool summaryPresent = true;
    if (values.contains(QStringLiteral("sections"))) {
        const QStringList named = values.value(QStringLiteral("sections")).split(u',', Qt::SkipEmptyParts);
        const auto names = [&](const char* name) {
            return std::any_of(named.cbegin(), named.cend(),
                               [&](const QString& n) { return n.trimmed() == QLatin1String(name); });
        };
        transcriptPresent = names("transcript");
        summaryPresent = names("summary");
    }
    const Sections sections = parseSections(frontMatter.body, transcriptPresent, summaryPresent);
    data.content = sections.content;
    data.transcript = sections.transcript;
    data.summary = sections.summary;
    return data;
}
