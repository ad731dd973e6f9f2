#include "templates/TemplateStorage.h"
#include "files/RegularFile.h"
#include "files/UserDataFile.h"
#include "notes/BaseNoteStorage.h"

#include "paths/AppPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <atomic>

namespace {

const QString kDomain = QStringLiteral("TemplateStorage");
const QString kDefaultEmoji = QStringLiteral("\U0001F9E0");

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

QString trimmed(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(begin, end - begin);
}

bool isUuidText(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return pattern.match(text).hasMatch();
}

// An internet date-time with whole seconds: "2025-03-01T09:30:00Z" or with a numeric offset.
QDateTime parseDate(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    if (!pattern.match(text).hasMatch())
        return {};
    return QDateTime::fromString(text, Qt::ISODate);
}

QString formatDate(const QDateTime& date)
{
    QDateTime utc = date.toUTC();
    utc.setTime(QTime(utc.time().hour(), utc.time().minute(), utc.time().second()));
    return utc.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

// The id a file gets when the one it holds is another file's: made from that id and the file's name, so
// that it is the same at every load even while the file cannot be written (a folder that is read-only).
QUuid idOfCopy(const QUuid& held, const QString& entry, const QSet<QUuid>& taken, const QSet<QString>& names)
{
    QUuid id = QUuid::createUuidV5(held, entry);
    for (int n = 2; taken.contains(id) || names.contains(TemplateStorage::fileName(id)); ++n)
        id = QUuid::createUuidV5(held, entry + u'#' + QString::number(n));
    return id;
}

// A line of a file with the break that ends it (empty for the last line when the text does not end with one).
struct Line
{
    QString text;
    QString end;
};

QList<Line> linesWithEnds(const QString& text)
{
    QList<Line> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text[i]))
            continue;
        const qsizetype length = text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n' ? 2 : 1;
        lines.append({text.mid(start, i - start), text.mid(i, length)});
        i += length - 1;
        start = i + 1;
    }
    lines.append({text.mid(start), QString()});
    return lines;
}

// The key of a front-matter line as the reader takes it; empty for a line it skips.
QString keyOfLine(const QString& line)
{
    QStringView rest(line);
    while (rest.startsWith(u':'))
        rest = rest.mid(1);
    const qsizetype colon = rest.indexOf(u':');
    if (colon < 0 || colon == rest.size() - 1)
        return {};
    return trimmed(rest.left(colon).toString());
}

Error missingMetadata()
{
    return Error{kDomain, TemplateStorage::MissingMetadata, QStringLiteral("Missing template metadata")};
}

// A section as the reader takes it from the lines of a sections block, with where it stands.
struct SectionAt
{
    QString title;
    QString description;
    qsizetype start = -1;     // the line that opens it
    qsizetype titleLine = -1; // the line its title was read from
    qsizetype descriptionLine = -1;
};

qsizetype indentOf(const QString& line)
{
    qsizetype indent = 0;
    while (indent < line.size() && (line[indent] == u' ' || line[indent] == u'\t'))
        ++indent;
    return indent;
}

// Whether the line (trimmed) opens an item of a list.
bool isListItem(const QString& line)
{
    return line == u"-" || line.startsWith(u"- ") || line.startsWith(u"-\t");
}

// Whether the line opens another section of the list: an item with a title, or an item without one at the
// indent of the titled items (or left of it), which ends the section before it. A list inside a section, to
// the right of its item, does not.
bool opensSection(const QString& raw, qsizetype itemIndent)
{
    const QString line = trimmed(raw);
    return line.startsWith(QStringLiteral("- title:")) ||
           (isListItem(line) && (itemIndent < 0 || indentOf(raw) <= itemIndent));
}

// The sections of `lines` (from the "sections:" line on), read as parseSections reads them.
QList<SectionAt> sectionsAt(const QList<Line>& lines)
{
    const QString itemPrefix = QStringLiteral("- title:");
    const QString titlePrefix = QStringLiteral("title:");
    const QString descriptionPrefix = QStringLiteral("description:");
    QList<SectionAt> sections;
    SectionAt current;
    qsizetype itemIndent = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString line = trimmed(lines[i].text);
        if (opensSection(lines[i].text, itemIndent)) {
            // Each item holds its own lines: a section without a title keeps its description.
            if (!current.title.isEmpty())
                sections.append(current);
            current = SectionAt();
            current.start = i;
            if (line.startsWith(itemPrefix)) {
                current.title = TemplateStorage::unescape(trimmed(line.mid(itemPrefix.size())));
                current.titleLine = i;
                itemIndent = indentOf(lines[i].text);
            }
        } else if (line.startsWith(titlePrefix)) {
            current.title = TemplateStorage::unescape(trimmed(line.mid(titlePrefix.size())));
            current.titleLine = i;
            if (current.start < 0)
                current.start = i;
        } else if (line.startsWith(descriptionPrefix)) {
            current.description = TemplateStorage::unescape(trimmed(line.mid(descriptionPrefix.size())));
            current.descriptionLine = i;
            if (current.start < 0)
                current.start = i;
        }
    }
    if (!current.title.isEmpty())
        sections.append(current);
    return sections;
}

// The line "<the line's own start up to and with `key`:> <value>".
QString withValue(const QString& line, const QString& key, const QString& value)
{
    const qsizetype at = line.indexOf(key + u':');
    return line.left(at + key.size() + 1) + u' ' + TemplateStorage::escape(value);
}

// The sections block `lines` (from its "sections:" line to the end of the file) holding `sections`: a
// section read there and written unchanged keeps its lines whole, a changed one only its changed title or
// description line, a removed one its item; a new one is added after the one before it. Every other line (a
// comment, another key, a section without a title, the text after the sections) stays as it is.
QString rewrittenSections(const QList<Line>& lines, const QList<TemplateSection>& sections,
                          const QString& lineBreak)
{
    const QList<SectionAt> read = sectionsAt(lines);
    const auto same = [&](qsizetype r, qsizetype s) {
        return read[r].title == sections[s].title && read[r].description == sections[s].description;
    };
    // The last line of each read section's item: its own lines and those indented under its first one; a
    // line back at that indent or left of it (a comment, text after the sections) is not the item's.
    QList<qsizetype> lastLine;
    for (qsizetype r = 0; r < read.size(); ++r) {
        const qsizetype next = r + 1 < read.size() ? read[r + 1].start : lines.size();
        const qsizetype indent = indentOf(lines[read[r].start].text);
        qsizetype last = std::max(read[r].titleLine, read[r].descriptionLine);
        for (qsizetype i = last + 1; i < next; ++i) {
            if (trimmed(lines[i].text).isEmpty())
                continue;
            if (indentOf(lines[i].text) <= indent)
                break;
            last = i;
        }
        lastLine.append(last);
    }
    // The sections read and those to write, matched where they are equal (a longest common run), so that
    // what stayed keeps its lines whole.
    const qsizetype n = read.size();
    const qsizetype m = sections.size();
    QList<QList<int>> common(n + 1, QList<int>(m + 1, 0));
    for (qsizetype r = n - 1; r >= 0; --r)
        for (qsizetype s = m - 1; s >= 0; --s)
            common[r][s] =
                same(r, s) ? common[r + 1][s + 1] + 1 : std::max(common[r + 1][s], common[r][s + 1]);

    // New lines go before a line of the block, or at its end.
    QList<QStringList> before(lines.size() + 1);
    QList<std::optional<QString>> replaced(lines.size());
    QList<bool> removed(lines.size(), false);
    const bool endsWithBreak = lines.size() > 1 && lines.last().text.isEmpty() && lines.last().end.isEmpty();
    const qsizetype blockEnd = endsWithBreak ? lines.size() - 1 : lines.size();
    // The form of a new item: as the items there are, else as serializeTemplate writes one.
    QString itemIndent = QStringLiteral("  ");
    if (!read.isEmpty() && trimmed(lines[read.first().start].text).startsWith(u'-'))
        itemIndent = lines[read.first().start].text.left(indentOf(lines[read.first().start].text));
    const auto itemLines = [&](const TemplateSection& section) {
        return QStringList{itemIndent + QStringLiteral("- title: ") + TemplateStorage::escape(section.title),
                           itemIndent + QStringLiteral("  description: ") +
                               TemplateStorage::escape(section.description)};
    };
    const auto insertAfter = [&](qsizetype previous) -> QStringList& {
        if (previous >= 0)
            return before[lastLine[previous] + 1];
        return before[read.isEmpty() ? std::min<qsizetype>(1, blockEnd) : read.first().start];
    };
    const auto edit = [&](qsizetype r, const TemplateSection& section) {
        const SectionAt& at = read[r];
        if (at.title != section.title)
            replaced[at.titleLine] =
                withValue(lines[at.titleLine].text, QStringLiteral("title"), section.title);
        if (at.description == section.description)
            return;
        if (at.descriptionLine >= 0)
            replaced[at.descriptionLine] =
                withValue(lines[at.descriptionLine].text, QStringLiteral("description"), section.description);
        else
            before[at.titleLine + 1].append(QString(indentOf(lines[at.start].text) + 2, u' ') +
                                            QStringLiteral("description: ") +
                                            TemplateStorage::escape(section.description));
    };
    qsizetype r = 0;
    qsizetype s = 0;
    qsizetype previous = -1; // the last read section kept or edited
    while (r < n || s < m) {
        if (r < n && s < m && same(r, s) && common[r][s] == common[r + 1][s + 1] + 1) {
            previous = r++;
            ++s;
        } else if (r < n && s < m && common[r + 1][s] == common[r][s] && common[r][s + 1] == common[r][s]) {
            // Neither is part of a longest common run: the read section became this one.
            edit(r, sections[s++]);
            previous = r++;
        } else if (r < n && (s >= m || common[r + 1][s] >= common[r][s + 1])) {
            for (qsizetype i = read[r].start; i <= lastLine[r]; ++i)
                removed[i] = true;
            ++r;
        } else {
            insertAfter(previous) << itemLines(sections[s++]);
        }
    }
    // The lines of the block as they are now: a line given no break (the end of a file without one) gets one
    // when a line follows it.
    QList<Line> out;
    for (qsizetype i = 0; i <= lines.size(); ++i) {
        for (const QString& added : std::as_const(before[i]))
            out.append({added, lineBreak});
        if (i == lines.size())
            break;
        if (!removed[i])
            out.append({replaced[i].value_or(lines[i].text), lines[i].end});
    }
    QString result;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const bool last = i + 1 == out.size();
        result += out[i].text + (out[i].end.isEmpty() && !last ? lineBreak : out[i].end);
    }
    if (!out.isEmpty() && !endsWithBreak && !out.last().end.isEmpty())
        result.chop(out.last().end.size());
    return result;
}

} // namespace

TemplateStorage::Reader TemplateStorage::newReader()
{
    static std::atomic<Reader> last{0};
    return ++last;
}

TemplateStorage::TemplateStorage(QString directory)
    : m_directory(std::move(directory))
{}

Result<QString> TemplateStorage::templatesDirectory() const
{
    QString directory = m_directory;
    if (directory.isEmpty()) {
        if (AppPaths::dataHome().isEmpty())
            return makeError(kDomain, NoDataFolder,
                             QStringLiteral("Could not find application support directory"));
        directory = QDir(AppPaths::appData()).filePath(templatesDirectoryName);
    }
    const QFileInfo info(directory);
    if (!info.exists() && !QDir().mkpath(directory))
        return makeError(kDomain, FolderUnavailable,
                         QStringLiteral("Could not create the templates folder %1").arg(directory));
    if (!QFileInfo(directory).isDir())
        return makeError(kDomain, FolderUnavailable,
                         QStringLiteral("The templates folder %1 is not a folder").arg(directory));
    return directory;
}

QString TemplateStorage::fileName(const QUuid& id)
{
    return QStringLiteral("template-") + MeetingNoteTemplate::idText(id) + u'.' + fileExtension;
}

Result<void> TemplateStorage::saveTemplate(const MeetingNoteTemplate& value)
{
    return saveTemplate(value, m_readDigests.value(value.id));
}

QString TemplateStorage::sourceOf(const QUuid& id, const QString& path) const
{
    // A link, a pipe or a device is no template file to read: a write refuses it and says why.
    for (const QString& candidate : QStringList{path} + m_otherFiles.value(id)) {
        const QFileInfo entry(candidate);
        if (!entry.isSymLink() && entry.isFile())
            return candidate;
    }
    return {};
}

Result<void> TemplateStorage::saveTemplate(const MeetingNoteTemplate& value, const QByteArray& readDigest,
                                           Reader reader)
{
    auto directory = templatesDirectory();
    if (!directory)
        return std::unexpected(directory.error());
    QString path = QDir(*directory).filePath(fileName(value.id));
    // Made from the template's file as it is (or the file of another name it was read from), so that what
    // the template does not own stays; a file that cannot be read is not written over.
    const QString source = sourceOf(value.id, path);
    const ItemFileKeeper::Ticket ticket = ticketOf(keyOf(value.id, reader), readDigest);
    std::optional<QByteArray> current;
    if (!source.isEmpty()) {
        const Result<ItemFileKeeper::Found> found =
            m_files.look(keyOf(value.id, reader), ItemFileKeeper::Road::save, source, ticket);
        if (!found)
            return makeError(
                kDomain, ReadFailed,
                QStringLiteral("Could not read the template file %1").arg(found.error().message));
        // Checked just before the replace: a file holding no version of the template known here was
        // changed by another program, and is not written over.
        if (found->step != ItemFileKeeper::Step::write)
            return makeError(kDomain, ChangedOnDisk,
                             QStringLiteral("Another program changed the template file %1").arg(source));
        current = found->bytes;
    }
    // A file a link of the folder leads to is written where it is, under its own name: moved to the
    // template's id, it would leave the link leading nowhere.
    const bool inPlace =
        !source.isEmpty() && source != path && !QFileInfo::exists(path) && RegularFile::isLinkedTo(source);
    if (inPlace)
        path = source;
    UserDataFile file(path);
    const QByteArray bytes = rewrittenTemplate(current ? &*current : nullptr, value);
    const QByteArray written = digestOf(bytes);
    m_files.writing(keyOf(value.id, reader), written);
    const bool moves = !source.isEmpty() && source != path;
    const bool opened = file.open(QIODevice::WriteOnly);
    // The file's tags and other attributes stay with it (failures are logged, the save goes on).
    if (opened && !source.isEmpty())
        file.keepAttributesOf(source);
    if (!opened || (moves && !file.setPermissions(QFile::permissions(source))) ||
        file.write(bytes) != bytes.size() || !file.commit())
        return makeError(
            kDomain, WriteFailed,
            QStringLiteral("Could not save the template file %1: %2").arg(path, file.errorString()));
    m_files.wrote(keyOf(value.id, reader), written, ticket);
    if (inPlace)
        return {};
    for (const QString& other : m_otherFiles.take(value.id)) {
        // A link the template was listed through is the person's: it stays, leading where it leads.
        if (QFileInfo(other).absoluteFilePath() != QFileInfo(path).absoluteFilePath() &&
            !QFileInfo(other).isSymLink())
            QFile::remove(other);
    }
    return {};
}

Result<void> TemplateStorage::keepBeside(const MeetingNoteTemplate& edited, const MeetingNoteTemplate& kept,
                                         Reader reader)
{
    if (auto saved = saveTemplate(kept, QByteArray(), reader); !saved)
        return saved;
    // The changed file as it is now (none when it cannot be read): the template shows it once listed again.
    const QString key = keyOf(edited.id, reader);
    const Result<QString> directory = templatesDirectory();
    const QString source =
        directory ? sourceOf(edited.id, QDir(*directory).filePath(fileName(edited.id))) : QString();
    QByteArray theirs;
    if (!source.isEmpty())
        if (const Result<ItemFileKeeper::Found> found =
                m_files.look(key, ItemFileKeeper::Road::save, source, ticketOf(key, {})))
            theirs = found->digest;
    m_files.keptBoth(key, theirs, ticketOf(key, {}), keyOf(kept.id, reader),
                     m_files.shown(keyOf(kept.id, reader)));
    return {};
}

ItemFileKeeper::Ticket TemplateStorage::ticketOf(const QString& key, const QByteArray& basis) const
{
    // The list's model learns of both versions kept as they are kept, on its own thread: every ticket it
    // asks for is of the round the template is in.
    return {m_files.round(key), 0, basis, false};
}

std::optional<std::pair<MeetingNoteTemplate, QByteArray>>
TemplateStorage::readNewerThan(const QUuid& id, const QByteArray& listedDigest, Reader reader, bool editsHeld)
{
    if (m_directory.isEmpty() && AppPaths::dataHome().isEmpty())
        return std::nullopt;
    const QString directory =
        m_directory.isEmpty() ? QDir(AppPaths::appData()).filePath(templatesDirectoryName) : m_directory;
    // The file a save would start from.
    const QString source = sourceOf(id, QDir(directory).filePath(fileName(id)));
    if (source.isEmpty())
        return std::nullopt;
    ItemFileKeeper::Ticket ticket = ticketOf(keyOf(id, reader), listedDigest);
    ticket.held = editsHeld;
    const Result<ItemFileKeeper::Found> found =
        m_files.look(keyOf(id, reader), ItemFileKeeper::Road::open, source, ticket);
    if (!found || found->step != ItemFileKeeper::Step::takeTheirs || !found->bytes)
        return std::nullopt;
    Result<MeetingNoteTemplate> parsed = parseTemplateBytes(*found->bytes, source);
    if (!parsed)
        return std::nullopt;
    parsed->id = id;
    m_files.read(keyOf(id, reader), found->digest);
    m_readDigests.insert(id, found->digest);
    return std::pair{*parsed, found->digest};
}

Result<TemplateStorage::Looked> TemplateStorage::lookAgain(const MeetingNoteTemplate& value,
                                                           const QByteArray& shownDigest, Reader reader)
{
    auto directory = templatesDirectory();
    if (!directory)
        return std::unexpected(directory.error());
    const QString source = sourceOf(value.id, QDir(*directory).filePath(fileName(value.id)));
    if (source.isEmpty())
        return Looked{};
    const ItemFileKeeper::Ticket ticket = ticketOf(keyOf(value.id, reader), shownDigest);
    const Result<ItemFileKeeper::Found> found =
        m_files.look(keyOf(value.id, reader), ItemFileKeeper::Road::look, source, ticket);
    if (!found)
        return makeError(kDomain, ReadFailed,
                         QStringLiteral("Could not read the template file %1").arg(found.error().message));
    Looked looked;
    if (found->step == ItemFileKeeper::Step::write) {
        if (auto saved = saveTemplate(value, shownDigest, reader); !saved)
            return std::unexpected(saved.error());
        looked.rewritten = true;
        looked.holdsShown = true;
    } else if (found->step == ItemFileKeeper::Step::takeTheirs && found->bytes) {
        Result<MeetingNoteTemplate> parsed = parseTemplateBytes(*found->bytes, source);
        if (parsed) {
            parsed->id = value.id;
            m_files.read(keyOf(value.id, reader), found->digest);
            m_readDigests.insert(value.id, found->digest);
            looked.theirs = std::pair{*parsed, found->digest};
        }
    } else if (found->step == ItemFileKeeper::Step::leave) {
        looked.holdsShown = found->bytes && found->digest == shownDigest;
    }
    return looked;
}

bool TemplateStorage::isEarlierSave(const QUuid& id, const QByteArray& digest, const QByteArray& shownDigest,
                                    Reader reader) const
{
    const QString key = keyOf(id, reader);
    return !digest.isEmpty() && m_files.decide(key, ItemFileKeeper::Road::look, digest,
                                               ticketOf(key, shownDigest)) == ItemFileKeeper::Step::write;
}

QByteArray TemplateStorage::shownDigest(const QUuid& id, Reader reader) const
{
    return m_files.shown(keyOf(id, reader));
}

Result<QList<MeetingNoteTemplate>> TemplateStorage::loadTemplates(Reader reader)
{
    auto directory = templatesDirectory();
    if (!directory)
        return std::unexpected(directory.error());
    const QFileInfo folder(*directory);
    if (!folder.isReadable() || !folder.isExecutable())
        return makeError(kDomain, FolderUnavailable,
                         QStringLiteral("Could not list the templates folder %1").arg(*directory));

    QList<MeetingNoteTemplate> result;
    m_otherFiles.clear();
    m_loadProblems.clear();
    m_readDigests.clear();
    const QDir dir(*directory);
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    const QSet<QString> names(entries.cbegin(), entries.cend());
    struct Read
    {
        QString entry;
        MeetingNoteTemplate value;
        QByteArray digest;
    };
    QList<Read> read;
    for (const QString& entry : entries) {
        if (QFileInfo(entry).suffix() != fileExtension)
            continue;
        const QString path = dir.filePath(entry);
        const Result<QByteArray> bytes = readTemplateFile(path);
        auto parsed = bytes ? parseTemplateBytes(*bytes, path)
                            : Result<MeetingNoteTemplate>(std::unexpected(bytes.error()));
        if (!parsed) {
            m_loadProblems << entry + QStringLiteral(": ") + parsed.error().message;
            continue;
        }
        read.append({entry, *parsed, digestOf(*bytes)});
    }
    QSet<QUuid> taken;
    for (const auto& [entry, value, digest] : std::as_const(read))
        if (entry == fileName(value.id))
            taken.insert(value.id);
    for (auto& [entry, value, digest] : read) {
        if (entry != fileName(value.id)) {
            // Another file with this id, or a file of its own name that is not this template's: the id is
            // this template's no more. The new one is made from the file's name, so that every later load,
            // of this list, of another list over the same folder or of the next start, knows the file by the
            // same id without a write to it; its first save moves it under that id.
            if (taken.contains(value.id) || names.contains(fileName(value.id))) {
                value.id = idOfCopy(value.id, entry, taken, names);
            }
            taken.insert(value.id);
            m_otherFiles[value.id].append(dir.filePath(entry));
        }
        m_readDigests.insert(value.id, digest);
        m_files.read(keyOf(value.id, reader), digest);
        result.append(value);
    }
    std::stable_sort(
        result.begin(), result.end(),
        [](const MeetingNoteTemplate& a, const MeetingNoteTemplate& b) { return a.updatedAt > b.updatedAt; });
    return result;
}

Result<void> TemplateStorage::deleteTemplate(const MeetingNoteTemplate& value)
{
    return deleteTemplate(value, m_readDigests.value(value.id));
}

Result<void> TemplateStorage::deleteTemplate(const MeetingNoteTemplate& value, const QByteArray& readDigest,
                                             Reader reader)
{
    auto directory = templatesDirectory();
    if (!directory)
        return std::unexpected(directory.error());
    QStringList paths{QDir(*directory).filePath(fileName(value.id))};
    paths += m_otherFiles.value(value.id);
    // Every file is checked before any is removed: one another program changed since it was read keeps the
    // whole template, so the person sees the newer version before deciding again.
    for (const QString& path : std::as_const(paths)) {
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            continue;
        const Result<bool> known = holdsKnownBytes(value.id, path, readDigest, reader);
        if (!known)
            return std::unexpected(known.error());
        if (!*known)
            return makeError(kDomain, ChangedOnDisk,
                             QStringLiteral("Another program changed the template file %1").arg(path));
    }
    for (const QString& path : std::as_const(paths)) {
        if (auto removed = removeFile(path); !removed)
            return removed;
    }
    m_otherFiles.remove(value.id);
    m_files.forget(keyOf(value.id, reader));
    return {};
}

Result<bool> TemplateStorage::holdsKnownBytes(const QUuid& id, const QString& path,
                                              const QByteArray& readDigest, Reader reader) const
{
    const auto read = RegularFile::read(path, QFileInfo(path).absolutePath(), 16LL * 1024 * 1024);
    if (!read)
        return makeError(kDomain, ReadFailed,
                         QStringLiteral("Could not read the template file %1; it was not deleted")
                             .arg(read.error().message));
    return m_files.decide(keyOf(id, reader), ItemFileKeeper::Road::save, digestOf(*read),
                          ticketOf(keyOf(id, reader), readDigest)) == ItemFileKeeper::Step::write;
}

Result<void> TemplateStorage::removeFile(const QString& path) const
{
    QFile file(path);
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return {};
    if (!file.remove())
        return makeError(
            kDomain, RemoveFailed,
            QStringLiteral("Could not delete the template file %1: %2").arg(path, file.errorString()));
    return {};
}

QString TemplateStorage::serializeTemplate(const MeetingNoteTemplate& value)
{
    QStringList lines{
        QStringLiteral("---"),
        QStringLiteral("id: ") + value.idText(),
        QStringLiteral("name: ") + escape(value.name),
        QStringLiteral("emoji: ") + escape(value.emoji),
        QStringLiteral("createdAt: ") + formatDate(value.createdAt),
        QStringLiteral("updatedAt: ") + formatDate(value.updatedAt),
        QStringLiteral("---"),
        QStringLiteral("context: ") + escape(value.context),
        QStringLiteral("sections:"),
    };
    for (const TemplateSection& section : value.sections) {
        lines.append(QStringLiteral("  - title: ") + escape(section.title));
        lines.append(QStringLiteral("    description: ") + escape(section.description));
    }
    QString text = lines.join(u'\n');
    if (value.sections.isEmpty())
        text += u'\n';
    return text;
}

QByteArray TemplateStorage::rewrittenTemplate(const QByteArray* current, const MeetingNoteTemplate& value)
{
    static const QByteArray byteOrderMark("\xEF\xBB\xBF");
    const QString fresh = serializeTemplate(value);
    if (!current)
        return fresh.toUtf8();
    const bool hasMark = current->startsWith(byteOrderMark);
    const QString text = QString::fromUtf8(hasMark ? current->mid(byteOrderMark.size()) : *current);
    QList<Line> lines = linesWithEnds(text);
    const qsizetype closing = [&] {
        for (qsizetype i = 1; i < lines.size(); ++i)
            if (lines[i].text == u"---")
                return i;
        return qsizetype(-1);
    }();
    if (lines.first().text != u"---" || closing < 0)
        return fresh.toUtf8();
    QString lineBreak = QStringLiteral("\n");
    for (const Line& line : std::as_const(lines)) {
        if (!line.end.isEmpty()) {
            lineBreak = line.end;
            break;
        }
    }
    // The template's own lines, in the form serializeTemplate writes them.
    const QStringList own = fresh.split(u'\n');
    const auto ownLine = [&](const QString& key) -> QString {
        for (const QString& line : own)
            if (line.startsWith(key + QStringLiteral(": ")))
                return line;
        return QString();
    };
    const QStringList keys{QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("emoji"),
                           QStringLiteral("createdAt"), QStringLiteral("updatedAt")};
    // Whether a line of the file already holds the template's value of its key: it then stays as it is.
    const auto holds = [&](const QString& key, const QString& line) {
        const qsizetype colon = line.indexOf(u':');
        const QString held = unescape(trimmed(line.mid(colon + 1)));
        if (key == u"id")
            return QUuid::fromString(held) == value.id;
        if (key == u"name")
            return held == value.name;
        if (key == u"emoji")
            return held == value.emoji;
        if (key == u"context")
            return held == value.context;
        const QDateTime date = parseDate(trimmed(line.mid(colon + 1)));
        return date.isValid() &&
               formatDate(date) == formatDate(key == u"createdAt" ? value.createdAt : value.updatedAt);
    };
    QHash<QString, qsizetype> ownAt;
    for (qsizetype i = 1; i < closing; ++i) {
        const QString key = keyOfLine(lines[i].text);
        if (keys.contains(key) || key == u"context" || key == u"sections")
            ownAt.insert(key, i);
    }
    QString result = lines[0].text + lines[0].end;
    for (const QString& key : keys) {
        const bool defaultEmoji = key == u"emoji" && value.emoji == kDefaultEmoji;
        if (!ownAt.contains(key) && !defaultEmoji)
            result += ownLine(key) + lineBreak;
    }
    for (qsizetype i = 1; i <= closing; ++i) {
        const QString key = keyOfLine(lines[i].text);
        // A context or sections key of the front matter would be read before the body's: the body holds
        // them now.
        if (i < closing && (key == u"context" || key == u"sections"))
            continue;
        const bool replaced = i < closing && ownAt.value(key, -1) == i && !holds(key, lines[i].text);
        result +=
            (replaced ? ownLine(key) : lines[i].text) + (lines[i].end.isEmpty() ? lineBreak : lines[i].end);
    }
    // The body: its context line changes where it stands, the sections from their line to the end are the
    // template's; every other line before them stays.
    qsizetype sectionsAt = -1;
    qsizetype contextAt = -1;
    for (qsizetype i = closing + 1; i < lines.size(); ++i) {
        if (trimmed(lines[i].text) == u"sections:") {
            sectionsAt = i;
            break;
        }
        if (contextAt < 0 && trimmed(lines[i].text).startsWith(QStringLiteral("context:")))
            contextAt = i;
    }
    const qsizetype bodyEnd = sectionsAt < 0 ? lines.size() : sectionsAt;
    for (qsizetype i = closing + 1; i < bodyEnd; ++i) {
        if (i == bodyEnd - 1 && sectionsAt < 0 && lines[i].text.isEmpty() && lines[i].end.isEmpty())
            break; // the end of a text that ends with a line break
        const bool replaced = i == contextAt && !holds(QStringLiteral("context"), lines[i].text);
        result += (replaced ? ownLine(QStringLiteral("context")) : lines[i].text) +
                  (lines[i].end.isEmpty() ? lineBreak : lines[i].end);
    }
    if (contextAt < 0)
        result += ownLine(QStringLiteral("context")) + lineBreak;
    if (sectionsAt < 0) {
        const qsizetype sectionsLine = own.indexOf(QStringLiteral("sections:"));
        result += own.mid(sectionsLine).join(lineBreak);
    } else {
        result += rewrittenSections(lines.mid(sectionsAt), value.sections, lineBreak);
    }
    return (hasMark ? byteOrderMark : QByteArray()) + result.toUtf8();
}

Result<QByteArray> TemplateStorage::readTemplateFile(const QString& path)
{
    // Regular files only: a link out of the folder, a pipe or a device is refused, never read.
    const Result<QByteArray> contents =
        RegularFile::read(path, QFileInfo(path).absolutePath(), 16LL * 1024 * 1024);
    if (!contents)
        return makeError(kDomain, ReadFailed,
                         QStringLiteral("Could not read the template file %1").arg(contents.error().message));
    return *contents;
}

QByteArray TemplateStorage::digestOf(const QByteArray& bytes)
{
    return ItemFileKeeper::digestOf(bytes);
}

Result<MeetingNoteTemplate> TemplateStorage::parseTemplateFile(const QString& path)
{
    const Result<QByteArray> contents = readTemplateFile(path);
    if (!contents)
        return std::unexpected(contents.error());
    return parseTemplateBytes(*contents, path);
}

Result<MeetingNoteTemplate> TemplateStorage::parseTemplateBytes(const QByteArray& bytes, const QString& path)
{
    // A byte-order mark opens the text; it is no part of it (and a save keeps it).
    const QByteArray textBytes = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
    const QString text = QString::fromUtf8(textBytes);
    if (text.toUtf8() != textBytes)
        return makeError(kDomain, ReadFailed,
                         QStringLiteral("The template file %1 is not UTF-8 text").arg(path));
    return parseTemplateText(text);
}

Result<MeetingNoteTemplate> TemplateStorage::parseTemplateText(const QString& text)
{
    const FrontMatter front = parseFrontMatter(text);
    const auto& keys = front.keys;
    if (keys.isEmpty() || !keys.contains(QStringLiteral("id")) ||
        !isUuidText(keys.value(QStringLiteral("id"))) || !keys.contains(QStringLiteral("name")))
        return std::unexpected(missingMetadata());
    const QDateTime createdAt = parseDate(keys.value(QStringLiteral("createdAt")));
    const QDateTime updatedAt = parseDate(keys.value(QStringLiteral("updatedAt")));
    if (!createdAt.isValid() || !updatedAt.isValid())
        return std::unexpected(missingMetadata());

    MeetingNoteTemplate result;
    result.isSystem = false;
    result.id = QUuid::fromString(keys.value(QStringLiteral("id")));
    result.name = unescape(keys.value(QStringLiteral("name")));
    result.emoji = keys.contains(QStringLiteral("emoji")) ? unescape(keys.value(QStringLiteral("emoji")))
                                                          : kDefaultEmoji;
    result.createdAt = createdAt;
    result.updatedAt = updatedAt;

    const QString contextPrefix = QStringLiteral("context:");
    bool haveContext = false;
    for (const QString& line : splitLines(front.body)) {
        const QString candidate = trimmed(line);
        if (candidate.startsWith(contextPrefix)) {
            result.context = unescape(trimmed(candidate.mid(contextPrefix.size())));
            haveContext = true;
            break;
        }
    }
    if (!haveContext)
        result.context = unescape(keys.value(QStringLiteral("context")));

    std::optional<QString> sectionsText;
    if (keys.contains(QStringLiteral("sections")))
        sectionsText = keys.value(QStringLiteral("sections"));
    else
        sectionsText = extractSectionsBlock(text);
    if (sectionsText)
        result.sections = parseSections(*sectionsText);
    return result;
}

TemplateStorage::FrontMatter TemplateStorage::parseFrontMatter(const QString& text)
{
    const QStringList lines = splitLines(text);
    const QString fence = QStringLiteral("---");
    if (lines.isEmpty() || lines.first() != fence)
        return {{}, text};
    const qsizetype closing = lines.indexOf(fence, 1);
    // Without a closing fence there is no front matter at all; the file is then left out for lack of an id.
    if (closing < 0)
        return {{}, text};

    FrontMatter result;
    for (qsizetype i = 1; i < closing; ++i) {
        QStringView line(lines[i]);
        while (line.startsWith(u':'))
            line = line.mid(1);
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0 || colon == line.size() - 1)
            continue;
        result.keys.insert(trimmed(line.left(colon).toString()), trimmed(line.mid(colon + 1).toString()));
    }
    result.body = lines.mid(closing + 1).join(u'\n');
    return result;
}

std::optional<QString> TemplateStorage::extractSectionsBlock(const QString& text)
{
    const QStringList lines = splitLines(text);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (trimmed(lines[i]) != QStringLiteral("sections:"))
            continue;
        if (i + 1 >= lines.size())
            return std::nullopt;
        QString block;
        for (qsizetype j = i + 1; j < lines.size(); ++j)
            block += lines[j] + u'\n';
        return block;
    }
    return std::nullopt;
}

QList<TemplateSection> TemplateStorage::parseSections(const QString& text)
{
    const QString itemPrefix = QStringLiteral("- title:");
    const QString titlePrefix = QStringLiteral("title:");
    const QString descriptionPrefix = QStringLiteral("description:");
    QList<TemplateSection> sections;
    QString title;
    QString description;
    qsizetype itemIndent = -1;
    const auto flush = [&] {
        if (!title.isEmpty())
            sections.append(TemplateSection::make(title, description));
    };
    for (const QString& raw : splitLines(text)) {
        const QString line = trimmed(raw);
        if (opensSection(raw, itemIndent)) {
            // Another item: the one before ends here, and a description read from now on is this one's, also
            // when it has no title.
            flush();
            title.clear();
            description.clear();
            if (line.startsWith(itemPrefix)) {
                title = unescape(trimmed(line.mid(itemPrefix.size())));
                itemIndent = indentOf(raw);
            }
        } else if (line.startsWith(titlePrefix)) {
            title = unescape(trimmed(line.mid(titlePrefix.size())));
        } else if (line.startsWith(descriptionPrefix)) {
            description = unescape(trimmed(line.mid(descriptionPrefix.size())));
        }
    }
    flush();
    return sections;
}

QString TemplateStorage::escape(const QString& value)
{
    QString result;
    result.reserve(value.size() + 8);
    for (QChar c : value) {
        if (c == u'\\')
            result += QStringLiteral("\\\\");
        else if (c == u'\n')
            result += QStringLiteral("\\n");
        else if (c == u'\r')
            result += QStringLiteral("\\r");
        else if (isLineBreak(c))
            result += QStringLiteral("\\n");
        else
            result += c;
    }
    return result;
}

QString TemplateStorage::unescape(const QString& value)
{
    QString result;
    result.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'\\' && i + 1 < value.size()) {
            const QChar next = value[i + 1];
            if (next == u'n' || next == u'r' || next == u'\\') {
                result += next == u'n' ? QChar(u'\n') : next == u'r' ? QChar(u'\r') : QChar(u'\\');
                ++i;
                continue;
            }
        }
        result += c;
    }
    return result;
}

QStringList TemplateStorage::splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text[i]))
            continue;
        lines.append(text.mid(start, i - start));
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    lines.append(text.mid(start));
    return lines;
}
