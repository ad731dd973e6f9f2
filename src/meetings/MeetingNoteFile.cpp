#include "meetings/MeetingNoteFile.h"

#include "notes/BaseNoteStorage.h"

#include <QStringDecoder>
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

// Where the sections start: the line of the transcript's heading and of the summary's, -1 for none. Only
// exact heading lines count, and they are looked for from the end: the summary starts at the last summary
// heading, the transcript at the last transcript heading before it.
struct SectionLines
{
    qsizetype transcript = -1;
    qsizetype summary = -1;
};

SectionLines sectionLinesOf(const QStringList& lines, bool transcriptPresent, bool summaryPresent)
{
    SectionLines found;
    for (qsizetype i = lines.size() - 1; summaryPresent && i >= 0 && found.summary < 0; --i) {
        if (headingOf(lines.at(i)) == Heading::Summary)
            found.summary = i;
    }
    const qsizetype transcriptLimit = found.summary >= 0 ? found.summary : lines.size();
    for (qsizetype i = transcriptLimit - 1; transcriptPresent && i >= 0 && found.transcript < 0; --i) {
        if (headingOf(lines.at(i)) == Heading::Transcript)
            found.transcript = i;
    }
    return found;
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
    // Blank lines (a CR LF file has one after every line here) say nothing of what the block is.
    QList<QStringView> block;
    for (qsizetype i = 1; i < closing; ++i)
        if (!lines.at(i).isEmpty())
            block.append(lines.at(i));
    if (!BaseNoteStorage::isFrontMatterBlock(block))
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
    // A heading that merely begins like one ("## Summary of decisions"), or one written inside the content
    // before the last, stays in the content.
    const QStringList lines = splitLines(body);
    const SectionLines found = sectionLinesOf(lines, transcriptPresent, summaryPresent);
    const qsizetype transcriptLimit = found.summary >= 0 ? found.summary : lines.size();
    Sections sections;
    const qsizetype contentEnd = found.transcript >= 0 ? found.transcript : transcriptLimit;
    sections.content = joinTrimmed(lines, 0, contentEnd);
    if (found.transcript >= 0)
        sections.transcript = joinTrimmed(lines, found.transcript + 1, transcriptLimit);
    if (found.summary >= 0)
        sections.summary = joinTrimmed(lines, found.summary + 1, lines.size());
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

namespace {

// A line of a file as written: CR LF is one break here (the reader counts it as two), every other break
// character one.
struct RawLine
{
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype breakLength = 0;
};

QList<RawLine> rawLinesOf(const QString& text)
{
    QList<RawLine> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!MeetingNoteFile::isLineBreak(text.at(i)))
            continue;
        const qsizetype breakLength =
            text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n' ? 2 : 1;
        lines.append({start, i - start, breakLength});
        i += breakLength - 1;
        start = i + 1;
    }
    lines.append({start, text.size() - start, 0});
    return lines;
}

// The key a front-matter line gives a value to, as the reader takes it; empty for a line it skips.
QString keyOfLine(QStringView line)
{
    qsizetype start = 0;
    while (start < line.size() && line.at(start) == u':')
        ++start;
    const qsizetype colon = line.indexOf(u':', start);
    if (colon < 0 || colon == start || colon + 1 >= line.size())
        return {};
    return line.mid(start, colon - start).trimmed().toString();
}

// `value` with its line feeds written so that the reader, which counts CR LF as two breaks, reads it back:
// in a CR LF file an empty line is one CR LF, in a CR file every line feed a CR.
QString encodedBreaks(const QString& value, const QString& lineBreak)
{
    if (lineBreak == u"\n")
        return value;
    QString result;
    result.reserve(value.size() + value.size() / 8);
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value.at(i) != u'\n') {
            result += value.at(i);
        } else if (lineBreak == u"\r") {
            result += u'\r';
        } else if (i + 1 < value.size() && value.at(i + 1) == u'\n') {
            result += QStringLiteral("\r\n");
            ++i;
        } else {
            result += u'\n';
        }
    }
    return result;
}

QString sectionsValue(const MeetingNoteData& data)
{
    QStringList present;
    if (!data.transcript.isEmpty())
        present.append(QStringLiteral("transcript"));
    if (!data.summary.isEmpty())
        present.append(QStringLiteral("summary"));
    return present.join(QLatin1String(", "));
}

// The front-matter lines the store writes, by key, in its order.
QList<std::pair<QString, QString>> ownLines(const MeetingNoteData& data)
{
    QStringList attendees;
    for (const QString& attendee : data.attendees)
        attendees.append(singleLine(attendee));
    return {
        {QStringLiteral("id"), singleLine(data.id)},
        {QStringLiteral("title"), singleLine(data.title)},
        {QStringLiteral("createdAt"), MeetingNoteFile::formatDate(data.createdAt)},
        {QStringLiteral("updatedAt"), MeetingNoteFile::formatDate(data.updatedAt)},
        {QStringLiteral("meetingDuration"), MeetingNoteFile::formatDuration(data.meetingDuration)},
        {QStringLiteral("attendees"), attendees.join(QLatin1String(", "))},
        {QStringLiteral("templateId"), singleLine(data.templateId.value_or(QString()))},
    };
}

// Whether the field of `key` reads the same in both.
bool sameField(const QString& key, const MeetingNoteData& a, const MeetingNoteData& b)
{
    if (key == u"id")
        return a.id == b.id;
    if (key == u"title")
        return a.title == b.title;
    if (key == u"createdAt")
        return MeetingNoteFile::formatDate(a.createdAt) == MeetingNoteFile::formatDate(b.createdAt);
    if (key == u"updatedAt")
        return MeetingNoteFile::formatDate(a.updatedAt) == MeetingNoteFile::formatDate(b.updatedAt);
    if (key == u"meetingDuration")
        return MeetingNoteFile::formatDuration(a.meetingDuration) ==
               MeetingNoteFile::formatDuration(b.meetingDuration);
    if (key == u"attendees")
        return a.attendees == b.attendees;
    return a.templateId.value_or(QString()) == b.templateId.value_or(QString());
}

// Replaces the text of the span [from, to) between its first and last character that is not white space
// with `value`; an empty span gets the value on a line of its own at its start.
void replaceTrimmed(QString& text, qsizetype from, qsizetype to, const QString& value,
                    const QString& lineBreak)
{
    qsizetype start = from;
    qsizetype end = to;
    while (start < end && text.at(start).isSpace())
        ++start;
    while (end > start && text.at(end - 1).isSpace())
        --end;
    if (start < end) {
        text.replace(start, end - start, encodedBreaks(value, lineBreak));
    } else if (!value.isEmpty()) {
        const bool afterBreak = from == 0 || MeetingNoteFile::isLineBreak(text.at(from - 1));
        text.insert(from, (afterBreak ? QString() : lineBreak) + lineBreak + encodedBreaks(value, lineBreak) +
                              lineBreak);
    }
}

} // namespace

QByteArray MeetingNoteFile::rewritten(const QByteArray& current, const MeetingNoteData& data,
                                      const QString& fileStem)
{
    static const QByteArray byteOrderMark("\xEF\xBB\xBF");
    const bool hasMark = current.startsWith(byteOrderMark);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(hasMark ? current.mid(byteOrderMark.size()) : current);
    if (decoder.hasError())
        return serialize(data);
    // Fixed for both reads, so that a date the file lacks reads the same in each.
    const QDateTime readAt = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    const MeetingNoteData wanted = parse(QString::fromUtf8(serialize(data)), fileStem, readAt);
    const MeetingNoteData was = parse(text, fileStem, readAt);
    if (was == wanted)
        return current;

    const QList<RawLine> lines = rawLinesOf(text);
    QString lineBreak = QStringLiteral("\n");
    for (const RawLine& line : lines)
        if (line.breakLength > 0) {
            lineBreak = text.mid(line.start + line.length, line.breakLength);
            break;
        }
    const auto lineText = [&](qsizetype i) {
        return QStringView(text).mid(lines[i].start, lines[i].length);
    };
    const auto wholeLine = [&](qsizetype i) {
        return text.mid(lines[i].start, lines[i].length + lines[i].breakLength);
    };

    // The closing line of the front matter as read, among the written lines; -1 for a file without one.
    qsizetype closing = -1;
    if (parseFrontMatter(text).body.size() != text.size())
        for (qsizetype i = 1; i < lines.size() && closing < 0; ++i)
            if (lineText(i) == u"---")
                closing = i;
    // The reader's body begins after the first break character of the closing line.
    const qsizetype bodyStart = closing < 0 ? 0
                                            : lines[closing].start + lines[closing].length +
                                                  std::min<qsizetype>(lines[closing].breakLength, 1);

    // The front matter with the store's keys changed where they read differently; `ownSections` also sets
    // the sections key.
    const auto frontMatter = [&](bool ownSections) -> QString {
        QList<std::pair<QString, QString>> own = ownLines(data);
        if (ownSections)
            own.append({QStringLiteral("sections"), sectionsValue(data)});
        if (closing < 0) {
            QString block = QStringLiteral("---") + lineBreak;
            for (const auto& [key, value] : std::as_const(own))
                block += key + QStringLiteral(": ") + value + lineBreak;
            return block + QStringLiteral("---") + lineBreak + lineBreak;
        }
        QStringList written;
        for (qsizetype i = 0; i < closing; ++i)
            written.append(wholeLine(i));
        written.append(text.mid(lines[closing].start, bodyStart - lines[closing].start));
        for (const auto& [key, value] : std::as_const(own)) {
            if (key != u"sections" && sameField(key, was, wanted))
                continue;
            qsizetype at = -1;
            for (qsizetype i = 1; i < closing; ++i)
                if (keyOfLine(lineText(i)) == key)
                    at = i;
            const QString line = key + QStringLiteral(": ") + value;
            if (at >= 0) {
                if (key == u"sections" && lineText(at).trimmed() == QStringView(line).trimmed())
                    continue;
                written[at] = line + text.mid(lines[at].start + lines[at].length, lines[at].breakLength);
            } else {
                written[closing] = line + lineBreak + written[closing];
            }
        }
        return written.join(QString());
    };
    // The body with only the sections that read differently written again.
    const auto body = [&](bool ownSections) {
        QString edited = text.mid(bodyStart);
        const FrontMatter read = parseFrontMatter(text);
        bool transcriptPresent = true;
        bool summaryPresent = true;
        const QString named =
            ownSections ? sectionsValue(data) : read.values.value(QStringLiteral("sections"));
        if (ownSections || read.values.contains(QStringLiteral("sections"))) {
            const QStringList names = named.split(u',', Qt::SkipEmptyParts);
            const auto listed = [&](const char* name) {
                return std::any_of(names.cbegin(), names.cend(),
                                   [&](const QString& n) { return n.trimmed() == QLatin1String(name); });
            };
            transcriptPresent = listed("transcript");
            summaryPresent = listed("summary");
        }
        const QStringList bodyLines = splitLines(edited);
        QList<qsizetype> starts;
        qsizetype position = 0;
        for (const QString& line : bodyLines) {
            starts.append(position);
            position += line.size() + 1;
        }
        starts.append(edited.size() + 1); // one past the end, as if a break followed
        const auto startOf = [&](qsizetype line) {
            return std::min(starts[line], edited.size());
        };
        const auto endBefore = [&](qsizetype line) {
            return std::max(qsizetype(0), std::min(starts[line] - 1, edited.size()));
        };
        const SectionLines found = sectionLinesOf(bodyLines, transcriptPresent, summaryPresent);
        const qsizetype transcriptLimit = found.summary >= 0 ? found.summary : bodyLines.size();
        const qsizetype contentEnd = found.transcript >= 0 ? found.transcript : transcriptLimit;
        // From the end, so that the earlier positions stay where they are.
        if (found.summary >= 0) {
            if (was.summary != wanted.summary)
                replaceTrimmed(edited, startOf(found.summary + 1), edited.size(), wanted.summary, lineBreak);
        } else if (!wanted.summary.isEmpty()) {
            const bool endsWithBreak = !edited.isEmpty() && isLineBreak(edited.back());
            edited += (endsWithBreak || edited.isEmpty() ? QString() : lineBreak) + lineBreak +
                      QStringLiteral("## Summary") + lineBreak + lineBreak +
                      encodedBreaks(wanted.summary, lineBreak) + lineBreak;
        }
        if (found.transcript >= 0) {
            if (was.transcript != wanted.transcript)
                replaceTrimmed(edited, startOf(found.transcript + 1), endBefore(transcriptLimit),
                               wanted.transcript, lineBreak);
        } else if (!wanted.transcript.isEmpty()) {
            const QString section = QStringLiteral("## Transcript") + lineBreak + lineBreak +
                                    encodedBreaks(wanted.transcript, lineBreak) + lineBreak;
            if (found.summary >= 0) {
                edited.insert(startOf(found.summary), section + lineBreak);
            } else {
                const bool afterBreak = edited.isEmpty() || isLineBreak(edited.back());
                edited += (afterBreak ? QString() : lineBreak) + lineBreak + section;
            }
        }
        if (was.content != wanted.content)
            replaceTrimmed(edited, 0, endBefore(contentEnd), wanted.content, lineBreak);
        return edited;
    };
    // The store's own layout of the sections, in the file's line ends.
    const auto ownBody = [&] {
        const QString serialized = QString::fromUtf8(serialize(data));
        const FrontMatter own = parseFrontMatter(serialized);
        return encodedBreaks(own.body, lineBreak);
    };
    const auto readsAsWanted = [&](const QString& candidate) {
        return parse(candidate, fileStem, readAt) == wanted;
    };
    QString result;
    for (const QString& candidate :
         {QString(frontMatter(false) + body(false)), QString(frontMatter(true) + body(true))}) {
        if (readsAsWanted(candidate)) {
            result = candidate;
            break;
        }
    }
    if (result.isNull())
        result = frontMatter(true) + ownBody();
    if (!readsAsWanted(result))
        return serialize(data);
    return (hasMark ? byteOrderMark : QByteArray()) + result.toUtf8();
}
