#include "notes/NoteStorage.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <algorithm>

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
    // One file's text at a time: with excerpts, the texts of thousands of notes are never all held at once.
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
        if (contents == Contents::excerpts && !loaded.damaged) {
            loaded.excerpt = loaded.data.content.left(BaseNote::excerptLength);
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
    // without one. That id is written into the file at once (its note unchanged), so that every load and
    // every start knows the note by it, and what is kept under the note's id (its chat) is found again; the
    // note moves to a file of that name when it is first changed.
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
        if (held.isEmpty() || !isFree(held)) {
            loaded.data.id = idOfFile(held, loaded.fileName, isFree);
            if (!loaded.damaged)
                writeIdInPlace(loaded.fileName, held, loaded.data.id, now);
        }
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

void NoteStorage::writeIdInPlace(const QString& fileName, const QString& held, const QString& id,
                                 const QDateTime& now)
{
    // Read again whole (a list holds only the start of each text), and only as it was listed: a file
    // changed meanwhile into one with another id, or into one that is not text, is left to the next load.
    const ReadFile file = readFileNamed(fileName);
    auto path = pathOfFileName(fileName);
    if (file.unreadable || file.damaged || heldId(file.text) != held || !path)
        return;
    NoteData data = loadNote(file, now).data;
    data.id = id;
    NoteWriteQueue::WriteJob job;
    job.noteId = id;
    job.targetPath = *path;
    job.bytes = fileText(data);
    // In the writer's line with the note's saves: a save of the note asked for meanwhile replaces this one.
    writer().save(std::move(job));
}

NoteStorage::LoadedNote NoteStorage::loadNote(const ReadFile& file, const QDateTime& now)
{
    const FrontMatter frontMatter = parseFrontMatter(file.text);
    LoadedNote loaded;
    loaded.fileName = file.fileName;
    loaded.damaged = file.damaged;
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

QByteArray NoteStorage::fileText(const NoteData& data)
{
    const QString text = QStringLiteral("---\nid: ") + data.id + QStringLiteral("\ntitle: ") +
                         frontMatterValue(data.title) + QStringLiteral("\ncreatedAt: ") +
                         formatDate(data.createdAt) + QStringLiteral("\nupdatedAt: ") +
                         formatDate(data.updatedAt) + QStringLiteral("\n---\n\n# ") + singleLine(data.title) +
                         QStringLiteral("\n\n") + data.content;
    return text.toUtf8();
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
    job.bytes = fileText(data);
    // Only a written file becomes the note's file: after a failed write the next save still knows the
    // file the note was read from, reads from it and removes it once the new one is in place.
    const QString fileName = note.id() + QStringLiteral(".md");
    Note* written = &note;
    writer().save(std::move(job), onMainThread(&note, [written, fileName, done](const Result<void>& result) {
                      if (result)
                          written->setLastSavedFilename(fileName);
                      if (done)
                          done(result);
                  }));
}

void NoteStorage::deleteNote(const BaseNote& note, QObject* context, Done done)
{
    const QString id = note.id();
    const std::optional<QString> fileName = note.lastSavedFilename();
    writer().remove(
        id, [this, id, fileName] { return removeNoteFile(id, fileName); },
        onMainThread(context, std::move(done)));
}
