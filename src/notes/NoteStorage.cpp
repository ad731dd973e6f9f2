#include "notes/NoteStorage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Hands a writer's answer to the main thread. Whether the receiver still lives is asked there only: the
// worker never looks at main-thread objects.
NoteWriteQueue::Done onMainThread(QObject* context, NoteStorage::Done done)
{
    if (!done)
        return {};
    QPointer<QObject> guard(context);
    return [guard, done](const Result<void>& result) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [guard, done, result] {
                if (guard)
                    done(result);
            },
            Qt::QueuedConnection);
    };
}

} // namespace

NoteStorage::NoteStorage()
    : BaseNoteStorage(QStringLiteral("Talvo/LocalNotes"))
{}

Result<NoteStorage::LoadResult> NoteStorage::loadAllNotes(const QDateTime& now, Contents contents)
{
    LoadResult result;
    QList<LoadedNote> loadedNotes;
    // Every file of the folder, listed or not: no note is ever saved over one that is not its own.
    QSet<QString> fileNames;
    // The valid id each file holds, by file name.
    QHash<QString, QString> heldIds;
    // One file's text at a time: with the texts left in the files, thousands of them are never all held at
    // once.
    auto read = forEachFile([&](ReadFile&& file) {
        fileNames.insert(file.fileName);
        if (file.unreadable) {
            result.unreadable << file.fileName + QStringLiteral(": ") + file.problem;
            return;
        }
        if (file.damaged)
            result.damaged << file.fileName + QStringLiteral(": ") + file.problem;
        LoadedNote loaded = loadNote(file, now);
        if (const QString held = heldId(file.text); !held.isEmpty())
            heldIds.insert(file.fileName, held);
        // A damaged file's note keeps what could be read: its file is never read again.
        if (contents == Contents::leftInFiles && !loaded.damaged) {
            loaded.textLeftInFile = true;
            loaded.data.content = QString();
        }
        loadedNotes.append(std::move(loaded));
    });
    if (!read)
        return std::unexpected(read.error());
    // A note is saved as "<id>.md". Two files with one id (a file manager's or a sync tool's copy) would
    // write and remove each other's file, and so would a note whose "<id>.md" is another file (one that
    // holds another id or none, or could not be read). The file named after the id is that note; every other
    // file whose id is taken, or whose "<id>.md" is another file, gets an id of its own, as does a file
    // without one. That id is made from the file's name, so every load and every start knows the note by
    // it and what is kept under the note's id (its chat) is found again, without writing to the file: it
    // is the person's until they change the note here. The note moves to a file of that name, its id
    // written in, when it is first changed.
    const auto ownsItsId = [](const LoadedNote& loaded) {
        return loaded.fileName == loaded.data.id + QStringLiteral(".md");
    };
    QSet<QString> takenIds;
    for (const LoadedNote& loaded : std::as_const(loadedNotes))
        if (ownsItsId(loaded))
            takenIds.insert(loaded.data.id);
    const auto isFree = [&](const QString& id) {
        return !takenIds.contains(id) && !fileNames.contains(id + QStringLiteral(".md"));
    };
    for (LoadedNote& loaded : loadedNotes) {
        if (ownsItsId(loaded))
            continue;
        const QString held = heldIds.value(loaded.fileName);
        if (held.isEmpty() || !isFree(held))
            loaded.data.id = idOfFile(held, loaded.fileName, isFree);
        takenIds.insert(loaded.data.id);
    }
    result.notes = loadedNotes;
    std::stable_sort(result.notes.begin(), result.notes.end(), [](const LoadedNote& a, const LoadedNote& b) {
        return a.data.updatedAt > b.data.updatedAt;
    });
    return result;
}

QString NoteStorage::heldId(const QString& text)
{
    const QString id = parseFrontMatter(text).metadata.value(QStringLiteral("id"));
    return isValidNoteId(id) ? id : QString();
}

QString NoteStorage::idOfFile(const QString& held, const QString& fileName,
                              const std::function<bool(const QString&)>& isFree)
{
    // Made from the file's name (and the id it holds), so that it is the same at every load even while the
    // file cannot be written: a damaged file, a folder that is read-only.
    const QUuid space = QUuid::fromString(held);
    QString id = QUuid::createUuidV5(space, fileName).toString(QUuid::WithoutBraces).toUpper();
    for (int n = 2; !isFree(id); ++n)
        id = QUuid::createUuidV5(space, fileName + u'#' + QString::number(n))
                 .toString(QUuid::WithoutBraces)
                 .toUpper();
    return id;
}

NoteStorage::LoadedNote NoteStorage::loadNote(const ReadFile& file, const QDateTime& now)
{
    const FrontMatter frontMatter = parseFrontMatter(file.text);
    LoadedNote loaded;
    loaded.fileName = file.fileName;
    loaded.damaged = file.damaged;
    loaded.digest = file.digest;
    const QString id = frontMatter.metadata.value(QStringLiteral("id"));
    loaded.data.id = isValidNoteId(id) ? id : newNoteId();
    loaded.data.title = frontMatter.metadata.contains(QStringLiteral("title"))
                            ? frontMatter.metadata.value(QStringLiteral("title"))
                            : QStringLiteral("Untitled Note");
    loaded.data.createdAt =
        parseDate(frontMatter.metadata.value(QStringLiteral("createdAt"))).value_or(now.toUTC());
    loaded.data.updatedAt =
        parseDate(frontMatter.metadata.value(QStringLiteral("updatedAt"))).value_or(now.toUTC());
    loaded.data.content =
        frontMatter.present ? stripTitleHeading(frontMatter.body, loaded.data.title) : frontMatter.body;
    return loaded;
}

Result<QString> NoteStorage::readContent(const QString& fileName) const
{
    const ReadFile file = readFileNamed(fileName);
    // A file changed into something that is no longer UTF-8 text since it was listed is not taken in part:
    // its note would otherwise save what could be read over it.
    if (file.damaged)
        return makeNoteStorageError(NoteStorageError::notUtf8Text, fileName);
    if (file.unreadable)
        return makeNoteStorageError(NoteStorageError::readFailed, file.problem);
    return loadNote(file, QDateTime::currentDateTimeUtc()).data.content;
}

Result<NoteStorage::LoadedNote> NoteStorage::readNote(const QString& fileName) const
{
    const ReadFile file = readFileNamed(fileName);
    if (file.damaged)
        return makeNoteStorageError(NoteStorageError::notUtf8Text, fileName);
    if (file.unreadable)
        return makeNoteStorageError(NoteStorageError::readFailed, file.problem);
    return loadNote(file, QDateTime::currentDateTimeUtc());
}

QByteArray NoteStorage::fileText(const NoteData& data)
{
    const QString text = QStringLiteral("---\nid: ") + data.id + QStringLiteral("\ntitle: ") +
                         frontMatterValue(data.title) + QStringLiteral("\ncreatedAt: ") +
                         formatDate(data.createdAt) + QStringLiteral("\nupdatedAt: ") +
                         formatDate(data.updatedAt) + QStringLiteral("\n---\n\n# ") + singleLine(data.title) +
                         QStringLiteral("\n\n") + data.content;
    return text.toUtf8();
}

namespace {

struct Line
{
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype breakLength = 0; // 0, 1 (LF or CR) or 2 (CR LF)
};

// Lines as the front matter reads them: CR LF, LF and a lone CR each end one.
QList<Line> linesOf(QStringView text)
{
    QList<Line> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\n' && c != u'\r')
            continue;
        const qsizetype breakLength = c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n' ? 2 : 1;
        lines.append({start, i - start, breakLength});
        i += breakLength - 1;
        start = i + 1;
    }
    if (start < text.size())
        lines.append({start, text.size() - start, 0});
    return lines;
}

// The key and value of a front-matter line as the reader takes them; no key for a line it skips.
std::pair<QString, QString> entryOf(QStringView line)
{
    qsizetype start = 0;
    while (start < line.size() && line.at(start) == u':')
        ++start;
    const qsizetype colon = line.indexOf(u':', start);
    if (colon < 0)
        return {};
    const QString key = line.mid(start, colon - start).trimmed().toString();
    const QString value = line.mid(colon + 1).trimmed().toString();
    if (key.isEmpty() || value.isEmpty())
        return {};
    return {key, value};
}

// A line of text with the break that ends it; the last line of a text has none.
struct EndedLine
{
    QStringView text;
    QStringView end;
};

QList<EndedLine> endedLines(QStringView text)
{
    QList<EndedLine> lines;
    for (const Line& line : linesOf(text))
        lines.append(
            {text.mid(line.start, line.length), text.mid(line.start + line.length, line.breakLength)});
    // The text after the last break: empty where the text ends with one.
    if (lines.isEmpty() || !lines.last().end.isEmpty())
        lines.append({text.mid(text.size()), {}});
    return lines;
}

// `content` (lines ended by line feeds) written over `old`, the note's text as the file holds it now: a line
// that stays keeps its line end, so a file with mixed line ends changes only where the text changed. A line
// written in place of another ends as that one did; one added ends as the line before it (`lineBreak` at the
// top).
QString contentOver(QStringView old, const QString& content, const QString& lineBreak)
{
    const QList<EndedLine> was = endedLines(old);
    QList<QStringView> now;
    for (qsizetype start = 0;;) {
        const qsizetype end = content.indexOf(u'\n', start);
        now.append(QStringView(content).mid(start, end < 0 ? content.size() - start : end - start));
        if (end < 0)
            break;
        start = end + 1;
    }
    const qsizetype n = was.size();
    const qsizetype m = now.size();
    // The lines that stay: those the two have in common at the start and at the end, then the longest common
    // run of what lies between, where that is small enough to compare line by line.
    QList<qsizetype> source(m, -1);
    qsizetype head = 0;
    while (head < n && head < m && was[head].text == now[head]) {
        source[head] = head;
        ++head;
    }
    qsizetype tail = 0;
    while (tail < n - head && tail < m - head && was[n - 1 - tail].text == now[m - 1 - tail]) {
        source[m - 1 - tail] = n - 1 - tail;
        ++tail;
    }
    const qsizetype rows = n - head - tail;
    const qsizetype columns = m - head - tail;
    if (rows > 0 && columns > 0 && rows * columns <= 4'000'000) {
        std::vector<quint32> common(size_t((rows + 1) * (columns + 1)), 0);
        const auto at = [&](qsizetype r, qsizetype c) -> quint32& {
            return common[size_t(r * (columns + 1) + c)];
        };
        for (qsizetype r = rows - 1; r >= 0; --r)
            for (qsizetype c = columns - 1; c >= 0; --c)
                at(r, c) = was[head + r].text == now[head + c] ? at(r + 1, c + 1) + 1
                                                               : std::max(at(r + 1, c), at(r, c + 1));
        for (qsizetype r = 0, c = 0; r < rows && c < columns;) {
            if (was[head + r].text == now[head + c]) {
                source[head + c] = head + r;
                ++r;
                ++c;
            } else if (at(r + 1, c) >= at(r, c + 1)) {
                ++r;
            } else {
                ++c;
            }
        }
    }
    // A line written in place of another (between the same lines that stay) takes that line's end.
    QList<qsizetype> nextStaying(m + 1, n);
    for (qsizetype i = m - 1; i >= 0; --i)
        nextStaying[i] = source[i] >= 0 ? source[i] : nextStaying[i + 1];
    for (qsizetype i = 0, old = 0; i < m; ++i) {
        if (source[i] >= 0)
            old = source[i] + 1;
        else if (old < nextStaying[i + 1])
            source[i] = old++;
    }
    QString result;
    QStringView previousEnd = lineBreak;
    for (qsizetype i = 0; i < m; ++i) {
        result += now[i];
        if (i + 1 == m)
            break;
        QStringView end = source[i] >= 0 ? was[source[i]].end : QStringView();
        if (end.isEmpty())
            end = previousEnd;
        result += end;
        previousEnd = end;
    }
    return result;
}

} // namespace

QByteArray NoteStorage::rewrittenFile(const QByteArray* current, const NoteData& data)
{
    if (!current)
        return fileText(data);
    static const QByteArray byteOrderMark("\xEF\xBB\xBF");
    const bool hasMark = current->startsWith(byteOrderMark);
    const QString text = QString::fromUtf8(hasMark ? current->mid(byteOrderMark.size()) : *current);
    const QList<Line> lines = linesOf(text);
    const auto lineText = [&](qsizetype i) {
        return QStringView(text).mid(lines[i].start, lines[i].length);
    };
    const auto lineEnd = [&](qsizetype i) {
        return QStringView(text).mid(lines[i].start + lines[i].length, lines[i].breakLength);
    };
    QString lineBreak = QStringLiteral("\n");
    for (const Line& line : lines) {
        if (line.breakLength > 0) {
            lineBreak = text.mid(line.start + line.length, line.breakLength);
            break;
        }
    }
    // What the note was read as from this file: its title and the body its text is the end of.
    const FrontMatter frontMatter = parseFrontMatter(text);
    const QString readTitle = frontMatter.metadata.contains(QStringLiteral("title"))
                                  ? frontMatter.metadata.value(QStringLiteral("title"))
                                  : QStringLiteral("Untitled Note");
    const auto ownLine = [&](const QString& key) -> QString {
        if (key == u"id")
            return QStringLiteral("id: ") + data.id;
        if (key == u"title")
            return QStringLiteral("title: ") + frontMatterValue(data.title);
        return key + QStringLiteral(": ") + formatDate(key == u"createdAt" ? data.createdAt : data.updatedAt);
    };
    // Whether the key's line, the one read, already holds the note's value.
    const auto holds = [&](const QString& key, const QString& value) {
        if (key == u"id")
            return value == data.id;
        if (key == u"title")
            return data.title == readTitle;
        const std::optional<QDateTime> date = parseDate(value);
        return date && formatDate(*date) == formatDate(key == u"createdAt" ? data.createdAt : data.updatedAt);
    };
    QString result;
    qsizetype bodyStart = 0;    // in `text`
    qsizetype contentStart = 0; // in `text`: where the note's text begins
    if (frontMatter.present) {
        qsizetype closing = 1;
        while (lineText(closing) != u"---")
            ++closing;
        // The store's keys are changed where they stand: the last line of each, which is the one read.
        QHash<QString, qsizetype> ownAt;
        for (qsizetype i = 1; i < closing; ++i) {
            const QString key = entryOf(lineText(i)).first;
            if (key == u"id" || key == u"title" || key == u"createdAt" || key == u"updatedAt")
                ownAt.insert(key, i);
        }
        result.append(lineText(0)).append(lineEnd(0));
        if (!ownAt.contains(QStringLiteral("id")))
            result += ownLine(QStringLiteral("id")) + lineBreak;
        if (!ownAt.contains(QStringLiteral("title")) && data.title != readTitle)
            result += ownLine(QStringLiteral("title")) + lineBreak;
        for (qsizetype i = 1; i <= closing; ++i) {
            const auto [key, value] = entryOf(lineText(i));
            const bool replaced = ownAt.value(key, -1) == i && !holds(key, value);
            result.append(replaced ? ownLine(key) : lineText(i).toString()).append(lineEnd(i));
        }
        bodyStart = lines[closing].start + lines[closing].length + lines[closing].breakLength;
        if (lines[closing].breakLength == 0 && !data.content.isEmpty())
            result += lineBreak;
        // The body up to the note's text: blank lines, and the title heading the store wrote, which
        // follows the title.
        const QString content = stripTitleHeading(frontMatter.body, readTitle);
        qsizetype left = frontMatter.body.size() - content.size();
        qsizetype end = bodyStart;
        while (left > 0 && end < text.size()) {
            end += text.at(end) == u'\r' && end + 1 < text.size() && text.at(end + 1) == u'\n' ? 2 : 1;
            --left;
        }
        contentStart = end;
        QString head = text.mid(bodyStart, end - bodyStart);
        if (data.title != readTitle) {
            const QString heading = QStringLiteral("# ") + singleLine(readTitle);
            for (const Line& line : linesOf(head)) {
                const QStringView headLine = QStringView(head).mid(line.start, line.length);
                if (headLine.isEmpty())
                    continue;
                if (headLine.trimmed() == QStringView(heading).trimmed())
                    head.replace(line.start, line.length, QStringLiteral("# ") + singleLine(data.title));
                break;
            }
        }
        result += head;
    } else {
        result += QStringLiteral("---") + lineBreak + ownLine(QStringLiteral("id")) + lineBreak;
        if (data.title != readTitle)
            result += ownLine(QStringLiteral("title")) + lineBreak;
        result += QStringLiteral("---") + lineBreak;
    }
    result += contentOver(QStringView(text).mid(contentStart), data.content, lineBreak);
    return (hasMark ? byteOrderMark : QByteArray()) + result.toUtf8();
}

QString NoteStorage::stripTitleHeading(const QString& body, const QString& title)
{
    // Only the heading the store writes is dropped; a file whose first line is something else keeps its
    // whole text, so nothing of a foreign file is lost when it is saved again.
    const QString heading = QStringLiteral("# ") + singleLine(title);
    qsizetype start = 0;
    while (start < body.size() && body.at(start) == u'\n')
        ++start;
    const qsizetype lineEnd = body.indexOf(u'\n', start);
    const QStringView firstLine =
        lineEnd < 0 ? QStringView(body).mid(start) : QStringView(body).mid(start, lineEnd - start);
    if (firstLine.trimmed() != QStringView(heading).trimmed())
        return start == 1 ? body.mid(1) : body;
    if (lineEnd < 0)
        return {};
    QString rest = body.mid(lineEnd + 1);
    if (rest.startsWith(u'\n'))
        rest.remove(0, 1);
    return rest;
}

void NoteStorage::saveNote(Note& note, Done done)
{
    queueSave(note, std::move(done), false);
}

void NoteStorage::lookAgain(Note& note, Done done)
{
    // A note whose text was never read was never written here.
    if (!note.isContentLoaded() || note.isReadOnly())
        return;
    queueSave(note, std::move(done), true);
}

std::optional<NoteStorage::LoadedNote> NoteStorage::newerFileOnOpening(const Note& note) const
{
    if (!note.isContentLoaded() || note.isReadOnly() || !note.lastSavedFilename())
        return std::nullopt;
    const auto path = pathOfFileName(*note.lastSavedFilename());
    if (!path)
        return std::nullopt;
    const Result<ItemFileKeeper::Found> found =
        files().look(note.id(), ItemFileKeeper::Road::open, *path, ItemFileKeeper::lookTicket(note.round()));
    if (!found || found->step != ItemFileKeeper::Step::takeTheirs)
        return std::nullopt;
    Result<LoadedNote> newer = readNote(*note.lastSavedFilename());
    if (!newer)
        return std::nullopt;
    return std::move(*newer);
}

void NoteStorage::queueSave(Note& note, Done done, bool onlyWhenChanged)
{
    const auto refuse = [&note, &done] {
        if (done)
            done(makeError(errorDomain, int(NoteStorageError::writeFailed), note.readOnlyMessage()));
    };
    if (note.isReadOnly())
        return refuse();
    auto target = fileURL(note.id());
    if (!target) {
        if (done)
            done(std::unexpected(target.error()));
        return;
    }
    // The snapshot comes first: a note listed without its text reads it from the file it was read from,
    // and a note whose text cannot be read is never written.
    const NoteData data = note.data();
    if (note.isReadOnly())
        return refuse();
    NoteWriteQueue::WriteJob job;
    job.noteId = note.id();
    job.targetPath = *target;
    if (note.lastSavedFilename()) {
        if (auto previous = pathOfFileName(*note.lastSavedFilename()))
            job.previousPath = *previous;
    }
    // A file a link of the folder leads to is written where it is, under its own name (the writer decides,
    // when the save runs): moved to the note's id, it would leave the link leading nowhere.
    const auto told = std::make_shared<NoteWriteQueue::WriteJob::Told>();
    job.told.push_back(told);
    job.bytes = fileText(data);
    job.compose = [data](const QByteArray* current) {
        return rewrittenFile(current, data);
    };
    job.ticket =
        onlyWhenChanged ? ItemFileKeeper::lookTicket(note.round()) : files().typed(note.id(), note.round());
    job.incarnation = note.incarnation();
    job.onlyWhenChanged = onlyWhenChanged;
    // When another program changed the note's file since it was read, that file stays as it is and this
    // version goes beside it as a new note, under the id the note keeps for that.
    const NoteData kept{note.keptId(), Note::keptTitle(data.title, data.updatedAt), data.content,
                        data.updatedAt, data.updatedAt};
    if (auto keptPath = fileURL(kept.id)) {
        job.keptId = kept.id;
        job.keptPath = *keptPath;
        job.keptBytes = fileText(kept);
    }
    // Only a written file becomes the note's file: after a failed write the next save still knows the
    // file the note was read from, reads from it and removes it once the new one is in place.
    const QString fileName = note.id() + QStringLiteral(".md");
    Note* written = &note;
    writer().save(std::move(job), onMainThread(&note, [written, fileName, told, kept, done,
                                                       onlyWhenChanged](const Result<void>& result) {
                      if (!result) {
                          if (result.error().domain == errorDomain &&
                              result.error().code == int(NoteStorageError::keptAsNewNote))
                              written->versionKeptBeside(kept, kept.id + QStringLiteral(".md"));
                      } else if (told->tookTheirs) {
                          // Another program changed the file after the last save, and nothing was typed
                          // since: the note is that file now.
                          written->takeTheirs();
                      } else if (!told->writtenTo.isEmpty()) {
                          written->setLastSavedFilename(QFileInfo(told->writtenTo).fileName());
                      } else if (!onlyWhenChanged) {
                          written->setLastSavedFilename(fileName);
                      }
                      if (done)
                          done(result);
                  }));
}

void NoteStorage::deleteNote(const Note& note, QObject* context, Done done)
{
    const QString id = note.id();
    const std::optional<QString> fileName = note.lastSavedFilename();
    writer().remove(
        id, [this, id, fileName] { return removeNoteFile(id, fileName); },
        onMainThread(context, std::move(done)), note.incarnation());
}
