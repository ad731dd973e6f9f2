#include "meetings/MeetingNoteStorage.h"
#include "files/RegularFile.h"
#include "files/UserDataFile.h"

#include "meetings/MeetingNoteFile.h"
#include "notes/Note.h"
#include "paths/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <memory>
#include <utility>

#include <unistd.h>

const QString MeetingNoteStorage::errorDomain = QStringLiteral("MeetingNoteStorage");

QString meetingNoteStorageErrorMessage(MeetingNoteStorageError error, const QString& detail)
{
    switch (error) {
    case MeetingNoteStorageError::invalidId:
        return QStringLiteral("Not a meeting-note id: ") + detail;
    case MeetingNoteStorageError::folderNotCreated:
        return QStringLiteral("Could not create the folder ") + detail;
    case MeetingNoteStorageError::notUtf8:
        return QStringLiteral("The file is not UTF-8 text: ") + detail;
    case MeetingNoteStorageError::noFolder:
        return QStringLiteral("The folder does not exist: ") + detail;
    case MeetingNoteStorageError::changedOnDisk:
        return QStringLiteral("%1 was changed by another program since it was read; it was not removed")
            .arg(detail);
    case MeetingNoteStorageError::writeFailed:
    case MeetingNoteStorageError::previousNotRemoved:
    case MeetingNoteStorageError::readFailed:
    case MeetingNoteStorageError::removeFailed:
        return detail;
    }
    return detail;
}

namespace {
std::unexpected<Error> fail(MeetingNoteStorageError error, const QString& detail)
{
    return makeError(MeetingNoteStorage::errorDomain, int(error),
                     meetingNoteStorageErrorMessage(error, detail));
}
// An id made for a file that holds none of its own (or one another file holds) comes from the file's name,
// so that it is the same at every load without anything written to the file.
QString idOfFile(const QString& heldId, const QString& fileName, const QSet<QString>& taken)
{
    static const QUuid meetingNotes = QUuid::fromString(u"6f1d8a52-3c0e-4f57-9a43-1b7d2e5c9a80");
    const QUuid space = MeetingNoteFile::isUsableId(heldId) ? QUuid::fromString(heldId) : meetingNotes;
    QString id = QUuid::createUuidV5(space, fileName).toString(QUuid::WithoutBraces);
    for (int n = 2; taken.contains(id); ++n)
        id = QUuid::createUuidV5(space, fileName + u'#' + QString::number(n)).toString(QUuid::WithoutBraces);
    return id;
}

} // namespace

namespace {

// The answer travels to the main thread, where the context is checked: it may have gone in the meantime.
template <typename T>
std::function<void(const Result<QString>&)> deliverTo(QObject* context, std::function<void(T)> done,
                                                      std::function<T(const Result<QString>&)> convert)
{
    QPointer<QObject> guard(context);
    return [guard, done = std::move(done), convert = std::move(convert)](const Result<QString>& result) {
        if (!done)
            return;
        T value = convert(result);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done, value = std::move(value)] {
                if (guard)
                    done(value);
            },
            Qt::QueuedConnection);
    };
}

} // namespace

MeetingNoteStorage::MeetingNoteStorage(QString folder)
    : m_folder(std::move(folder))
{}

QString MeetingNoteStorage::defaultFolder()
{
    return AppPaths::appData() + QStringLiteral("/LocalMeetingNotes");
}

QString MeetingNoteStorage::pathInFolder(const QString& fileName) const
{
    return QDir(m_folder).filePath(fileName);
}

Result<QString> MeetingNoteStorage::fileURL(const QString& id) const
{
    if (!MeetingNoteFile::isUsableId(id))
        return fail(MeetingNoteStorageError::invalidId, id);
    return pathInFolder(id + QStringLiteral(".md"));
}

Result<QString> MeetingNoteStorage::ensureFolder() const
{
    if (!QDir().mkpath(m_folder))
        return fail(MeetingNoteStorageError::folderNotCreated, m_folder);
    return m_folder;
}

namespace {
bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && !name.contains(u'/') && name != QLatin1String("..") &&
           name != QLatin1String(".");
}
} // namespace

QString MeetingNoteStorage::keptBesideTitle(const QString& title, const QDateTime& keptAt)
{
    // Named as a note kept beside another program's version is.
    return Note::keptTitle(title, keptAt);
}

Result<QString> MeetingNoteStorage::writeOver(const MeetingNoteData& data,
                                              const std::optional<QByteArray>& base, const QString& modeFrom,
                                              const QString& previousFileName,
                                              const ItemFileKeeper::Ticket& ticket, QByteArray* written) const
{
    const Result<QString> target = fileURL(data.id);
    if (!target)
        return std::unexpected(target.error());
    if (const auto folder = ensureFolder(); !folder)
        return std::unexpected(folder.error());
    QString path = *target;
    // A file a link of the folder leads to is written where it is, under its own name: moved to the note's
    // id, it would leave the link leading nowhere.
    if (base && isPlainFileName(previousFileName) && previousFileName != QFileInfo(path).fileName() &&
        !QFileInfo::exists(path) && RegularFile::isLinkedTo(pathInFolder(previousFileName)))
        path = pathInFolder(previousFileName);
    const QString name = QFileInfo(path).fileName();
    const QByteArray bytes = base
                                 ? MeetingNoteFile::rewritten(*base, data, QFileInfo(path).completeBaseName())
                                 : MeetingNoteFile::serialize(data);
    // Every version written is the note's own from now on: a sync tool may put an earlier one back, and a
    // read racing this write must not take it for another program's.
    const QByteArray digest = ItemFileKeeper::digestOf(bytes);
    m_files.writing(data.id, digest);
    UserDataFile file(path);
    const bool opened = file.open(QIODevice::WriteOnly);
    // The file's tags and other attributes stay with it (failures are logged, the save goes on).
    if (opened && !modeFrom.isEmpty())
        file.keepAttributesOf(pathInFolder(modeFrom));
    if (!opened ||
        (!modeFrom.isEmpty() && !file.setPermissions(QFile::permissions(pathInFolder(modeFrom)))) ||
        file.write(bytes) != bytes.size() || !file.commit())
        return fail(MeetingNoteStorageError::writeFailed, file.errorString());
    m_files.wrote(data.id, digest, ticket);
    if (written)
        *written = digest;
    // Only a plain file name of this folder is removed; a name read from elsewhere never leads outside it. A
    // link the note was listed through is the person's: it stays, leading where it leads.
    if (isPlainFileName(previousFileName) && previousFileName != name &&
        !QFileInfo(pathInFolder(previousFileName)).isSymLink()) {
        QFile previous(pathInFolder(previousFileName));
        if (previous.exists() && !previous.remove())
            return fail(MeetingNoteStorageError::previousNotRemoved, previous.errorString());
    }
    return name;
}

Result<QString> MeetingNoteStorage::writeNoteFile(const MeetingNoteData& data,
                                                  const QString& previousFileName) const
{
    const Result<QString> target = fileURL(data.id);
    if (!target)
        return std::unexpected(target.error());
    const QString targetName = QFileInfo(*target).fileName();
    for (const QString& name : {previousFileName, targetName}) {
        // A link, a pipe or a device is no note file to read: the write refuses it and says why.
        const QFileInfo entry(pathInFolder(name));
        if (!isPlainFileName(name) || entry.isSymLink() || !entry.isFile())
            continue;
        const Result<QByteArray> bytes = RegularFile::read(pathInFolder(name), m_folder, 64LL * 1024 * 1024);
        if (!bytes)
            return fail(MeetingNoteStorageError::readFailed, bytes.error().message);
        return writeOver(data, *bytes, name, previousFileName);
    }
    return writeOver(data, std::nullopt, {}, previousFileName);
}

Result<MeetingNoteStorage::Saved>
MeetingNoteStorage::saveNoteFile(const MeetingNoteData& snapshot, const QString& previousFileName,
                                 const QByteArray& readDigest, const QDateTime& keptAt, quint64 incarnation,
                                 ItemFileKeeper::Ticket ticket) const
{
    MeetingNoteData data = snapshot;
    QString previous = previousFileName;
    QByteArray digest = readDigest;
    {
        // A save of the note as it was before its changed file was kept beside goes to the new note.
        const QMutexLocker lock(&m_writtenMutex);
        for (bool found = true; found;) {
            found = false;
            for (const Redirect& redirect : std::as_const(m_redirects))
                // A note read again later from the same bytes (another program put them back) is another
                // note: its saves stay with its file.
                if (redirect.fromId == data.id && redirect.fromFileName == previous &&
                    redirect.fromDigest == digest &&
                    (redirect.fromIncarnation == 0 || redirect.fromIncarnation == incarnation)) {
                    data.id = redirect.id;
                    if (data.title == redirect.fromTitle)
                        data.title = redirect.title;
                    previous = redirect.fileName;
                    digest.clear();
                    incarnation = 0;
                    found = true;
                    break;
                }
        }
    }
    if (data.id != snapshot.id)
        ticket = m_files.typed(data.id, m_files.round(data.id));
    // A save redirected to the version kept beside stands on no object's version (`incarnation` is 0 then).
    ticket.basis = basisOf(incarnation, digest);
    const Result<QString> target = fileURL(data.id);
    if (!target)
        return std::unexpected(target.error());
    const QString targetName = QFileInfo(*target).fileName();
    const QString source = isPlainFileName(previous) ? previous : targetName;
    // The file the note was read from, then its own file: each may be written over only as the keeper
    // rules. `base` is what the new bytes are made from; none when neither is there.
    QStringList names{source};
    if (targetName != source)
        names.append(targetName);
    std::optional<QByteArray> base;
    QString changedName;
    QByteArray theirs;
    for (const QString& name : std::as_const(names)) {
        // A link, a pipe or a device is no note file to read: the write refuses it and says why.
        const QFileInfo entry(pathInFolder(name));
        if (entry.isSymLink() || !entry.isFile())
            continue;
        const Result<ItemFileKeeper::Found> found =
            m_files.look(data.id, ItemFileKeeper::Road::save, entry.filePath(), ticket);
        if (!found)
            return fail(MeetingNoteStorageError::readFailed, found.error().message);
        if (found->step != ItemFileKeeper::Step::write) {
            changedName = name;
            theirs = found->digest;
            break;
        }
        if (!base)
            base = found->bytes;
    }
    if (changedName.isEmpty()) {
        const QString modeFrom = QFileInfo::exists(*target) ? targetName : (base ? source : QString());
        QByteArray writtenDigest;
        const Result<QString> written = writeOver(data, base, modeFrom, previous, ticket, &writtenDigest);
        if (!written)
            return std::unexpected(written.error());
        if (data.id == snapshot.id && incarnation != 0) {
            const QMutexLocker lock(&m_writtenMutex);
            m_lastSaved.insert(incarnation, writtenDigest);
        }
        return Saved{*written, std::nullopt};
    }
    // Another program's change stays exactly as it is; the person's version becomes a note of its own.
    MeetingNoteData kept = data;
    kept.id = MeetingNoteFile::newId();
    kept.title = keptBesideTitle(data.title, keptAt);
    const Result<QString> written = writeOver(kept, std::nullopt, {}, {});
    if (!written)
        return std::unexpected(written.error());
    m_files.keptBoth(data.id, theirs, ticket, kept.id, m_files.shown(kept.id));
    {
        const QMutexLocker lock(&m_writtenMutex);
        m_redirects.append(
            {data.id, previous, digest, incarnation, data.title, kept.id, kept.title, *written});
    }
    KeptBeside beside{kept.id, kept.title, *written, changedName, std::nullopt};
    if (Result<StoredNote> changed = parseMeetingNoteFile(pathInFolder(changedName)))
        beside.changed = std::move(*changed);
    return Saved{*written, std::move(beside)};
}

Result<MeetingNoteStorage::StoredNote> MeetingNoteStorage::parseMeetingNoteFile(const QString& path) const
{
    // Regular files only: a link out of the folder, a pipe or a device is refused, never read.
    const Result<QByteArray> contents = RegularFile::read(path, m_folder, 64LL * 1024 * 1024);
    if (!contents)
        return fail(MeetingNoteStorageError::readFailed, contents.error().message);
    return parseMeetingNoteBytes(*contents, path);
}

Result<MeetingNoteStorage::StoredNote> MeetingNoteStorage::parseMeetingNoteBytes(const QByteArray& bytes,
                                                                                 const QString& path) const
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const QFileInfo info(path);
    StoredNote note;
    note.digest = ItemFileKeeper::digestOf(bytes);
    note.damaged = decoder.hasError();
    note.data = MeetingNoteFile::parse(text, info.completeBaseName(), QDateTime::currentDateTimeUtc());
    note.fileName = info.fileName();
    note.idMadeAtLoad =
        note.data.id != info.completeBaseName() &&
        note.data.id != MeetingNoteFile::parseFrontMatter(text).values.value(QStringLiteral("id"));
    if (note.idMadeAtLoad)
        note.data.id = idOfFile({}, note.fileName, {});
    return note;
}

Result<QList<MeetingNoteStorage::StoredNote>> MeetingNoteStorage::readAllNotes(ListingState* state) const
{
    ListingState listing;
    const auto done = qScopeGuard([&] {
        if (state)
            *state = listing;
    });
    QDir dir(m_folder);
    if (!dir.exists())
        return QList<StoredNote>{};
    // A folder that cannot be read lists as empty: it is not taken for one that is.
    listing.folderListed = ::access(QFile::encodeName(m_folder).constData(), R_OK | X_OK) == 0;
    const auto isNoteFile = [](const QString& name) {
        return QFileInfo(name).suffix() == QLatin1String("md");
    };
    // Links that lead nowhere, pipes and devices are never read; they may be notes out of reach.
    for (const QString& name : dir.entryList(QDir::System, QDir::Name))
        if (isNoteFile(name))
            ++listing.unreadable;
    QStringList names = dir.entryList(QDir::Files, QDir::Name);
    QList<StoredNote> notes;
    for (const QString& name : std::as_const(names)) {
        if (!isNoteFile(name))
            continue;
        Result<StoredNote> note = parseMeetingNoteFile(dir.filePath(name));
        if (note) {
            notes.append(std::move(*note));
            ++listing.notesRead;
        } else {
            ++listing.unreadable;
        }
    }
    // A copied file carries the id of its original; saving both would write one file. The file named after
    // the id keeps it, the others get fresh ids (and move to their own files on their next save).
    QSet<QString> taken;
    for (const StoredNote& note : std::as_const(notes)) {
        if (note.fileName == note.data.id + QStringLiteral(".md"))
            taken.insert(note.data.id);
    }
    for (StoredNote& note : notes) {
        if (note.fileName == note.data.id + QStringLiteral(".md"))
            continue;
        if (taken.contains(note.data.id)) {
            note.data.id = idOfFile(note.data.id, note.fileName, taken);
            note.idMadeAtLoad = true;
        }
        taken.insert(note.data.id);
    }
    std::stable_sort(notes.begin(), notes.end(), [](const StoredNote& a, const StoredNote& b) {
        return a.data.updatedAt > b.data.updatedAt;
    });
    return notes;
}

QByteArray MeetingNoteStorage::basisOf(quint64 incarnation, const QByteArray& readDigest) const
{
    if (incarnation == 0)
        return readDigest;
    const QMutexLocker lock(&m_writtenMutex);
    return m_lastSaved.value(incarnation, readDigest);
}

Result<bool> MeetingNoteStorage::holdsKnownBytes(const QString& id, const QString& path,
                                                 const QByteArray& basis) const
{
    const Result<QByteArray> bytes = RegularFile::read(path, m_folder, 64LL * 1024 * 1024);
    if (!bytes)
        return fail(MeetingNoteStorageError::readFailed,
                    bytes.error().message + QStringLiteral("; it was not removed"));
    // What a save of the note would write over, a removal may remove.
    return m_files.decide(id, ItemFileKeeper::Road::save, ItemFileKeeper::digestOf(*bytes),
                          {m_files.round(id), 0, basis}) == ItemFileKeeper::Step::write;
}

Result<QString> MeetingNoteStorage::removeNoteFile(const QString& id, const QString& fileName,
                                                   const QByteArray& readDigest, QString* changedFile,
                                                   quint64 incarnation) const
{
    const QByteArray basis = basisOf(incarnation, readDigest);
    QDir dir(m_folder);
    if (!dir.exists())
        return fail(MeetingNoteStorageError::noFolder, m_folder);
    // Only a file still holding what the note was read from or written as is removed: another program's
    // newer text is shown to the person first, never removed unseen.
    const auto removeKnown = [&](const QString& name) -> Result<QString> {
        const QString path = dir.filePath(name);
        const Result<bool> known = holdsKnownBytes(id, path, basis);
        if (!known)
            return std::unexpected(known.error());
        if (!*known) {
            if (changedFile)
                *changedFile = name;
            return fail(MeetingNoteStorageError::changedOnDisk, name);
        }
        QFile file(path);
        if (!file.remove())
            return fail(MeetingNoteStorageError::removeFailed, file.errorString());
        m_files.forget(id);
        return name;
    };
    QStringList candidates;
    if (!fileName.isEmpty() && !fileName.contains(u'/') && fileName != QLatin1String("..") &&
        fileName != QLatin1String("."))
        candidates.append(fileName);
    if (MeetingNoteFile::isUsableId(id))
        candidates.append(id + QStringLiteral(".md"));
    for (const QString& candidate : std::as_const(candidates)) {
        const QString path = dir.filePath(candidate);
        if (!QFileInfo::exists(path))
            continue;
        const auto stored = parseMeetingNoteFile(path);
        // The file has become another note's own file since (it is named after the id it holds): look
        // further. A file under another name is the one the note was read from, even when the note's id was
        // made at load and the file names none, or another note's.
        if (stored && stored->data.id != id && stored->fileName == stored->data.id + QStringLiteral(".md"))
            continue;
        return removeKnown(candidate);
    }
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        if (QFileInfo(name).suffix() != QLatin1String("md"))
            continue;
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const auto frontMatter = MeetingNoteFile::parseFrontMatter(QString::fromUtf8(file.readAll()));
        file.close();
        if (frontMatter.values.value(QStringLiteral("id")) == id)
            return removeKnown(name);
    }
    return QString();
}

void MeetingNoteStorage::saveMeetingNote(const MeetingNoteData& data, const QString& previousFileName,
                                         const QByteArray& readDigest, const QDateTime& keptAt,
                                         QObject* context, std::function<void(Result<Saved>)> done,
                                         std::function<void(bool written)> writtenHere, quint64 incarnation)
{
    // Saves merged into a newer one all hear its outcome; the first of them hears of a version kept beside.
    auto deliver = deliverTo<Result<Saved>>(context, std::move(done), [this](const Result<QString>& written) {
        if (!written)
            return Result<Saved>(std::unexpected(written.error()));
        const QMutexLocker lock(&m_writtenMutex);
        std::optional<KeptBeside> kept;
        if (const auto untold = m_keptUntold.constFind(*written); untold != m_keptUntold.cend()) {
            kept = *untold;
            m_keptUntold.erase(untold);
        }
        return Result<Saved>(Saved{*written, std::move(kept)});
    });
    // The save carries what was typed: until it is written, nothing is taken over it.
    const ItemFileKeeper::Ticket ticket = m_files.typed(data.id, m_files.round(data.id));
    m_writer.submit(
        data.id,
        [this, data, previousFileName, readDigest, keptAt, incarnation, ticket] {
            Result<Saved> saved =
                saveNoteFile(data, previousFileName, readDigest, keptAt, incarnation, ticket);
            if (!saved)
                return Result<QString>(std::unexpected(saved.error()));
            if (saved->keptBeside) {
                const QMutexLocker lock(&m_writtenMutex);
                m_keptUntold.insert(saved->fileName, *saved->keptBeside);
            }
            return Result<QString>(saved->fileName);
        },
        [deliver = std::move(deliver), writtenHere = std::move(writtenHere)](const Result<QString>& result) {
            if (writtenHere)
                writtenHere(result.has_value());
            deliver(result);
        });
}

QString MeetingNoteStorage::sourceName(const QString& id, const QString& fileName) const
{
    return isPlainFileName(fileName) ? fileName : id + QStringLiteral(".md");
}

std::optional<MeetingNoteStorage::StoredNote>
MeetingNoteStorage::newerFileOnOpening(const QString& id, const QString& fileName) const
{
    if (!MeetingNoteFile::isUsableId(id))
        return std::nullopt;
    const QString path = pathInFolder(sourceName(id, fileName));
    const Result<ItemFileKeeper::Found> found =
        m_files.look(id, ItemFileKeeper::Road::open, path, ItemFileKeeper::lookTicket(m_files.round(id)));
    if (!found || found->step != ItemFileKeeper::Step::takeTheirs || !found->bytes)
        return std::nullopt;
    Result<StoredNote> newer = parseMeetingNoteBytes(*found->bytes, path);
    if (!newer)
        return std::nullopt;
    newer->data.id = id;
    return std::move(*newer);
}

void MeetingNoteStorage::lookAgain(const MeetingNoteData& data, const QString& fileName, QObject* context,
                                   std::function<void(std::optional<StoredNote> theirs)> done)
{
    if (!MeetingNoteFile::isUsableId(data.id))
        return;
    const ItemFileKeeper::Ticket ticket = ItemFileKeeper::lookTicket(m_files.round(data.id));
    auto theirs = std::make_shared<std::optional<StoredNote>>();
    m_writer.submit(
        data.id,
        [this, data, fileName, ticket, theirs] {
            const QString source = sourceName(data.id, fileName);
            const QString path = pathInFolder(source);
            const Result<ItemFileKeeper::Found> found =
                m_files.look(data.id, ItemFileKeeper::Road::look, path, ticket);
            if (!found)
                return Result<QString>(fail(MeetingNoteStorageError::readFailed, found.error().message));
            switch (found->step) {
            case ItemFileKeeper::Step::write:
                return writeOver(data, found->bytes, found->bytes ? source : QString(), fileName, ticket);
            case ItemFileKeeper::Step::takeTheirs:
                if (found->bytes)
                    if (Result<StoredNote> read = parseMeetingNoteBytes(*found->bytes, path)) {
                        read->data.id = data.id;
                        *theirs = std::move(*read);
                    }
                break;
            case ItemFileKeeper::Step::leave:
            case ItemFileKeeper::Step::keepBoth: // typing whose save failed: that save said so
                break;
            }
            return Result<QString>(source);
        },
        deliverTo<std::optional<StoredNote>>(context, std::move(done),
                                             [theirs](const Result<QString>&) { return *theirs; }),
        MeetingNoteWriter::Kind::look);
}

void MeetingNoteStorage::deleteMeetingNote(const QString& id, const QString& fileName,
                                           const QByteArray& readDigest, quint64 incarnation,
                                           QObject* context, RemovalDone done)
{
    using Removal = std::pair<Result<QString>, std::optional<StoredNote>>;
    auto newer = std::make_shared<std::optional<StoredNote>>();
    // Under the note's key: a save of it still waiting is dropped, a save running now finishes first, and a
    // save handed over while the removal waits is dropped with the note.
    m_writer.submit(
        id,
        [this, newer, id, fileName, readDigest, incarnation] {
            QString changed;
            const Result<QString> removed = removeNoteFile(id, fileName, readDigest, &changed, incarnation);
            if (!changed.isEmpty())
                if (Result<StoredNote> read = parseMeetingNoteFile(pathInFolder(changed)))
                    *newer = std::move(*read);
            return removed;
        },
        deliverTo<Removal>(
            context, [done = std::move(done)](const Removal& r) { done(r.first, r.second); },
            [newer](const Result<QString>& removed) { return Removal(removed, *newer); }),
        MeetingNoteWriter::Kind::removal);
}

void MeetingNoteStorage::loadAllMeetingNotes(
    QObject* context, std::function<void(Result<QList<StoredNote>>, ListingState)> done)
{
    using Read = std::pair<Result<QList<StoredNote>>, ListingState>;
    auto box = std::make_shared<Read>(QList<StoredNote>{}, ListingState{});
    m_writer.submit(
        QString(),
        [this, box] {
            box->first = readAllNotes(&box->second);
            return Result<QString>(QString());
        },
        deliverTo<Read>(
            context, [done = std::move(done)](const Read& read) { done(read.first, read.second); },
            [box](const Result<QString>&) { return *box; }));
}
