/*
 * Turns a store's relative folder into checked paths, reads the Markdown files there and removes a
 * note's own files. Reading runs from folder() through forEachFile to readFileAt, which digests
 * the raw bytes and decodes them; parseFrontMatter then splits the text into metadata and body.
 * frontMatterValue and unquoted are a pair: a change to the escapes of one needs the same change
 * in the other. Removal checks the bytes on disk against m_files, the keeper that the background
 * writer is also built with. Failures come back as Result errors, or as fields of ReadFile for a
 * single file.
 */
#include "notes/BaseNoteStorage.h"

#include "files/RegularFile.h"
#include <algorithm>

#include "paths/AppPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUuid>

const QString BaseNoteStorage::errorDomain = QStringLiteral("BaseNoteStorage");

// The writer is built from m_files, so m_files must stay declared before m_writer: members are
// built in that order and destroyed in reverse, which lets the keeper outlive the writer.
BaseNoteStorage::BaseNoteStorage(QString relativeFolder)
    : m_relativeFolder(std::move(relativeFolder))
    , m_writer(m_files)
{}

BaseNoteStorage::~BaseNoteStorage() = default;

Result<QString> BaseNoteStorage::applicationSupportDirectory()
{
    const QString home = AppPaths::dataHome();
    if (home.isEmpty())
        return makeNoteStorageError(NoteStorageError::noDataFolder);
    return home;
}

Result<QString> BaseNoteStorage::folder() const
{
    auto base = applicationSupportDirectory();
    if (!base)
        return std::unexpected(base.error());
    // The cleaned form has no trailing slash and no "..", and pathOfFileName relies on that when
    // it compares a file's parent with this string.
    return QDir::cleanPath(*base + u'/' + m_relativeFolder);
}

Result<QString> BaseNoteStorage::fileURL(const QString& id) const
{
    if (!isValidNoteId(id))
        return makeNoteStorageError(NoteStorageError::invalidNoteId);
    return pathOfFileName(id + QStringLiteral(".md"));
}

Result<QString> BaseNoteStorage::pathOfFileName(const QString& fileName) const
{
    auto dir = folder();
    if (!dir)
        return dir;
    // Names are refused before any path is built: an empty name or "." would mean the folder
    // itself, ".." its parent, and a slash would reach into another folder.
    if (fileName.isEmpty() || fileName.contains(u'/') || fileName.contains(u'\0') || fileName == u"." ||
        fileName == u"..")
        return makeError(errorDomain, int(NoteStorageError::invalidNoteId),
                         QStringLiteral("Not a file name of the notes folder"));
    const QString path = QDir::cleanPath(*dir + u'/' + fileName);
    // A second check on the finished path: its parent must be exactly the notes folder, whatever
    // the name looked like.
    if (QFileInfo(path).absolutePath() != *dir)
        return makeError(errorDomain, int(NoteStorageError::invalidNoteId),
                         QStringLiteral("Not a file name of the notes folder"));
    return path;
}

bool BaseNoteStorage::isValidNoteId(const QString& id)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    // The length is tested as well because "$" also matches before a final line break: a valid id
    // followed by "\n" has 37 characters and would pass the pattern alone.
    return id.size() == 36 && pattern.match(id).hasMatch();
}

QString BaseNoteStorage::newNoteId()
{
    // New ids are upper case, while isValidNoteId takes either case. removeNoteFile compares ids
    // exactly, so an id must keep the case it was stored with.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString BaseNoteStorage::formatDate(const QDateTime& date)
{
    // Converted to UTC first, since the Z is literal text and would be false after a local time.
    // Fractions of a second are dropped.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

std::optional<QDateTime> BaseNoteStorage::parseDate(const QString& text)
{
    static const QRegularExpression strict(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2})(Z|[+-]\\d{2}:\\d{2})$"));
    const QRegularExpressionMatch match = strict.match(text);
    QDateTime date;
    if (match.hasMatch()) {
        date = QDateTime::fromString(text, Qt::ISODate);
    } else {
        date = QDateTime::fromString(text, Qt::ISODateWithMs);
        // A time without a zone is the writer's local time; Qt reads it so.
    }
    if (!date.isValid())
        return std::nullopt;
    // Callers get UTC whatever offset was written: "2025-03-01T10:30:00+01:00" becomes 09:30 UTC.
    return date.toUTC();
}

QString BaseNoteStorage::normalizedLineBreaks(const QString& text)
{
    if (!text.contains(u'\r'))
        return text;
    QString result = text;
    // The pair goes first; replacing lone "\r" before it would turn each "\r\n" into two line
    // breaks.
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.replace(u'\r', u'\n');
    return result;
}

namespace {

// Undoes the quoting of frontMatterValue in one pass from left to right, so an escaped backslash
// is used up before the next character is looked at: the four characters a\\n inside quotes give
// a, one backslash and n, not a line break. A value without a quote at both ends comes back
// unchanged.
QString unquoted(const QString& value)
{
    if (value.size() < 2 || !value.startsWith(u'"') || !value.endsWith(u'"'))
        return value;
    QString result;
    result.reserve(value.size());
    for (qsizetype i = 1; i < value.size() - 1; ++i) {
        const QChar c = value.at(i);
        // The last character is the closing quote, so a backslash right before it has nothing to
        // escape and is kept.
        if (c != u'\\' || i + 1 >= value.size() - 1) {
            result += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 'n':
            result += u'\n';
            break;
        case 'r':
            result += u'\r';
            break;
        case 't':
            result += u'\t';
            break;
        case 'u':
            if (i + 4 < value.size() - 1) {
                bool ok = false;
                const ushort code = value.mid(i + 1, 4).toUShort(&ok, 16);
                if (ok) {
                    result += QChar(code);
                    i += 4;
                    break;
                }
            }
            result += QStringLiteral("\\u");
            break;
        default:
            result += next;
            break;
        }
    }
    return result;
}

// Covers more than "\n" and "\r": vertical tab, form feed, U+0085, U+2028 and U+2029 count as
// breaks too. frontMatterValue escapes all of these and singleLine blanks them.
bool isBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) || c == QChar(0x2028) ||
           c == QChar(0x2029);
}

} // namespace

QStringView BaseNoteStorage::keyOfLine(QStringView line)
{
    // A key as front matter writes one: a letter or "_" first, then letters, digits, "_", "-" or ".", then
    // a colon ending the line or followed by a space. "2024-05-01: ran 5 km" is a line of text.
    if (line.isEmpty() || !(line.front().isLetter() || line.front() == u'_'))
        return {};
    qsizetype i = 1;
    while (i < line.size() &&
           (line.at(i).isLetterOrNumber() || line.at(i) == u'_' || line.at(i) == u'-' || line.at(i) == u'.'))
        ++i;
    if (i >= line.size() || line.at(i) != u':')
        return {};
    if (i + 1 < line.size() && line.at(i + 1) != u' ' && line.at(i + 1) != u'\t')
        return {};
    // A view into the caller's text, valid only while that text lives.
    return line.left(i);
}

bool BaseNoteStorage::isFrontMatterBlock(const QList<QStringView>& lines)
{
    if (lines.isEmpty() || keyOfLine(lines.first()).isEmpty())
        return false;
    bool allFit = true;
    for (QStringView line : lines) {
        // A valid id settles the matter at once, even when earlier lines did not fit. That is why
        // a misfit is only noted in allFit and does not end the loop: an id line may still follow.
        if (keyOfLine(line) == u"id" && isValidNoteId(line.mid(line.indexOf(u':') + 1).trimmed().toString()))
            return true;
        // The blank test must come first, because front() may not be called on an empty line.
        const bool fits = line.trimmed().isEmpty() || !keyOfLine(line).isEmpty() || line.front() == u' ' ||
                          line.front() == u'\t' || line.startsWith(u"- ") || line == u"-" ||
                          line.front() == u'#';
        allFit = allFit && fits;
    }
    return allFit;
}

// Splits "---\nid: X\n---\nHello" into metadata with id = X and the body "Hello". Line breaks are
// normalized first, so the body has only "\n" even when the file used "\r\n".
BaseNoteStorage::FrontMatter BaseNoteStorage::parseFrontMatter(const QString& rawText)
{
    FrontMatter result;
    const QString text = normalizedLineBreaks(rawText);
    // The body starts as the whole text, so each early return below hands back a complete note
    // without front matter.
    result.body = text;
    if (!text.startsWith(QStringLiteral("---\n")))
        return result;
    // Just past the opening "---\n", which is four characters long.
    qsizetype lineStart = 4;
    QList<QStringView> lines;
    QString body;
    for (;;) {
        const qsizetype end = text.indexOf(u'\n', lineStart);
        const QStringView line =
            end < 0 ? QStringView(text).mid(lineStart) : QStringView(text).mid(lineStart, end - lineStart);
        // Only a bare "---" closes the block; with a space after it, it counts as one more line.
        if (line == u"---") {
            body = end < 0 ? QString() : text.mid(end + 1);
            break;
        }
        if (end < 0)
            return result; // no closing line: not front matter
        lines.append(line);
        lineStart = end + 1;
    }
    if (!isFrontMatterBlock(lines))
        return result;
    result.present = true;
    result.body = body;
    for (QStringView line : std::as_const(lines)) {
        qsizetype start = 0;
        while (start < line.size() && line.at(start) == u':')
            ++start;
        // The first colon after any leading ones splits the line, so "title: Plan: part 2" gives
        // the value "Plan: part 2".
        const qsizetype colon = line.indexOf(u':', start);
        if (colon < 0)
            continue;
        const QString key = line.mid(start, colon - start).trimmed().toString();
        const QString value = line.mid(colon + 1).trimmed().toString();
        // A key with nothing after it is left out of the metadata, whereas a quoted empty value
        // ("") is kept as an empty string.
        if (key.isEmpty() || value.isEmpty())
            continue;
        // Unquoted after trimming, so spaces inside the quotes survive.
        result.metadata.insert(key, unquoted(value));
    }
    return result;
}

QByteArray BaseNoteStorage::digestOf(const QByteArray& bytes)
{
    // The keeper's own digest, so that ReadFile::digest can be compared with what isKnown is asked
    // about.
    return ItemFileKeeper::digestOf(bytes);
}

QByteArrayView BaseNoteStorage::withoutFinalLineBreak(QByteArrayView bytes)
{
    // Tested before the single characters, or "\r\n" would lose only its "\n". Just one break
    // goes: "a\n\n" becomes "a\n".
    if (bytes.endsWith("\r\n"))
        return bytes.chopped(2);
    if (bytes.endsWith('\n') || bytes.endsWith('\r'))
        return bytes.chopped(1);
    return bytes;
}

QString BaseNoteStorage::frontMatterValue(const QString& value)
{
    // An empty value is quoted because parseFrontMatter drops a key with nothing after it, and
    // outer spaces because it trims. A double quote counts only at the start: say "hi" stays raw,
    // since unquoted strips nothing unless the value also begins with a quote.
    bool needsQuotes = value.isEmpty() || value.front().isSpace() || value.back().isSpace() ||
                       value.startsWith(u'"') || value.startsWith(u'\'');
    for (const QChar c : value) {
        if (needsQuotes)
            break;
        // A raw line break would end the value's line, and a raw "\r" would be changed by
        // normalizedLineBreaks on reading.
        needsQuotes = isBreak(c) || c == u'\\' || c.category() == QChar::Other_Control;
    }
    if (!needsQuotes)
        return value;
    QString result = QStringLiteral("\"");
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '"':
            result += QStringLiteral("\\\"");
            break;
        case '\\':
            result += QStringLiteral("\\\\");
            break;
        case '\n':
            result += QStringLiteral("\\n");
            break;
        case '\r':
            result += QStringLiteral("\\r");
            break;
        case '\t':
            result += QStringLiteral("\\t");
            break;
        default:
            if (isBreak(c) || c.category() == QChar::Other_Control)
                result += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                result += c;
        }
    }
    return result + u'"';
}

QString BaseNoteStorage::singleLine(const QString& value)
{
    QString result = value;
    // Each break character becomes one space, so "\r\n" gives two and the length stays the same.
    for (QChar& c : result)
        if (isBreak(c))
            c = u' ';
    return result;
}

Result<QList<BaseNoteStorage::ReadFile>> BaseNoteStorage::readAllFiles() const
{
    QList<ReadFile> files;
    auto read = forEachFile([&files](ReadFile&& file) { files.append(std::move(file)); });
    if (!read)
        return std::unexpected(read.error());
    return files;
}

Result<void> BaseNoteStorage::forEachFile(const std::function<void(ReadFile&&)>& visit) const
{
    auto dir = folder();
    if (!dir)
        return std::unexpected(dir.error());
    const QFileInfo info(*dir);
    if (!info.exists())
        return {};
    // An existing folder that cannot be listed is an error, not an empty list; otherwise its notes
    // would seem to be gone.
    if (!info.isDir() || !info.isReadable())
        return makeNoteStorageError(NoteStorageError::folderNotReadable, *dir);
    const QDir folderDir(*dir);
    // Hidden and System also bring in dot files, pipes and broken links, so that readFileAt can
    // report them instead of their being passed over. The list is complete before the first visit,
    // in name order.
    const QFileInfoList entries =
        folderDir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.suffix() != u"md")
            continue;
        // A file that cannot be read is still visited, with unreadable set, and does not stop the
        // walk.
        visit(readFileAt(entry.filePath(), *dir));
    }
    return {};
}

BaseNoteStorage::ReadFile BaseNoteStorage::readFileNamed(const QString& fileName) const
{
    auto dir = folder();
    auto path = pathOfFileName(fileName);
    if (!dir || !path) {
        ReadFile read;
        read.fileName = fileName;
        read.unreadable = true;
        // pathOfFileName fails too when there is no folder, so the folder's own error is
        // preferred.
        read.problem = (!dir ? dir.error() : path.error()).message;
        return read;
    }
    return readFileAt(*path, *dir);
}

BaseNoteStorage::ReadFile BaseNoteStorage::readFileAt(const QString& path, const QString& folder)
{
    ReadFile read;
    read.fileName = QFileInfo(path).fileName();
    // Regular files only: a link out of the folder, a pipe or a device is reported, never read.
    const Result<QByteArray> contents = RegularFile::read(path, folder, 64LL * 1024 * 1024);
    if (!contents) {
        read.unreadable = true;
        read.problem = contents.error().message;
        return read;
    }
    const QByteArray& bytes = *contents;
    // Taken from the raw bytes before decoding, so a damaged file has a digest too, and a byte
    // order mark removed below still counts.
    read.digest = digestOf(bytes);
    // Stateless makes a character cut off at the end of the file an error; otherwise the decoder
    // would hold it back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    read.text = decoder.decode(bytes);
    // Asked only after the assignment above, which is what runs the decoding.
    if (decoder.hasError()) {
        read.damaged = true;
        read.problem = QStringLiteral("The file is not valid UTF-8 text");
    }
    // A byte order mark left in front would keep parseFrontMatter from seeing the opening "---".
    if (read.text.startsWith(QChar(0xFEFF)))
        read.text.remove(0, 1);
    return read;
}

namespace {

// Whether the file at `path` holds a version of the note known to `files`; an error when it cannot be read.
Result<bool> holdsKnownBytes(const QString& path, const QString& id, const ItemFileKeeper& files)
{
    const Result<QByteArray> bytes =
        RegularFile::read(path, QFileInfo(path).absolutePath(), 64LL * 1024 * 1024);
    if (!bytes)
        return makeNoteStorageError(NoteStorageError::readFailed,
                                    bytes.error().message + QStringLiteral("; it was not removed"));
    return files.isKnown(id, ItemFileKeeper::digestOf(*bytes));
}

// Removes the files at `paths`, each only once all of them are known to hold the note's bytes: a file
// another program changed since keeps the whole note, so the person sees the newer version first.
Result<void> removeKnownFiles(const QStringList& paths, const QString& id, const ItemFileKeeper& files)
{
    for (const QString& path : paths) {
        const Result<bool> holds = holdsKnownBytes(path, id, files);
        if (!holds)
            return std::unexpected(holds.error());
        if (!*holds)
            return makeNoteStorageError(NoteStorageError::changedOnDisk, path);
    }
    for (const QString& path : paths) {
        QFile file(path);
        // Reached only when every path passed the check above. A failure stops here, and files
        // already removed stay removed.
        if (!file.remove())
            return makeNoteStorageError(NoteStorageError::removeFailed,
                                        QStringLiteral("%1: %2").arg(path, file.errorString()));
    }
    return {};
}

} // namespace

// Looks in three steps: the known file names, then a stop if the note had a file of its own, then
// a search of the folder by front-matter id. Finding nothing counts as success, so removing a note
// twice is no error.
Result<void> BaseNoteStorage::removeNoteFile(const QString& id,
                                             const std::optional<QString>& lastSavedFilename) const
{
    auto dir = folder();
    if (!dir)
        return std::unexpected(dir.error());
    if (!isValidNoteId(id))
        return makeNoteStorageError(NoteStorageError::invalidNoteId);
    QStringList candidates;
    if (lastSavedFilename)
        candidates << *lastSavedFilename;
    candidates << id + QStringLiteral(".md");
    QStringList present;
    for (const QString& name : std::as_const(candidates)) {
        auto path = pathOfFileName(name);
        // exists() follows links and is false for a broken one, hence the separate link test.
        // Duplicates are dropped because the last saved name is often <id>.md itself, and removing
        // the same path a second time would fail.
        if (path && (QFile::exists(*path) || QFileInfo(*path).isSymLink()) && !present.contains(*path))
            present << *path;
    }
    // A note read from a file, or written, knows its file: when that file is gone there is nothing of its
    // own to remove, and any other file holding its id is a copy listed as a note of its own.
    if (!present.isEmpty())
        return removeKnownFiles(present, id, m_files);
    if (lastSavedFilename) {
        // Found nowhere because the folder cannot be listed: the file may well still be there. With no
        // folder at all there is no file either.
        const QFileInfo folderInfo(*dir);
        if (folderInfo.exists() && (!folderInfo.isDir() || !folderInfo.isReadable()))
            return makeNoteStorageError(NoteStorageError::folderNotReadable, *dir);
        return {};
    }
    auto files = readAllFiles();
    if (!files)
        return std::unexpected(files.error());
    for (const ReadFile& read : std::as_const(*files)) {
        // Unreadable files have no text to search; damaged ones are still searched by what could
        // be decoded.
        if (read.unreadable || parseFrontMatter(read.text).metadata.value(QStringLiteral("id")) != id)
            continue;
        // The first match in name order ends the search, so further files with the same id are
        // left alone.
        if (auto path = pathOfFileName(read.fileName))
            return removeKnownFiles({*path}, id, m_files);
    }
    return {};
}
