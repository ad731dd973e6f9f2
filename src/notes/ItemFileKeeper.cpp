/*
 * Tells the versions of an item's file written here from changes made elsewhere, by comparing
 * SHA-1 digests. Reads, typing and writes reported by callers update the item's record under one
 * mutex; look reads the file and passes its digest to decide, which picks a step without changing
 * the record. The caller carries the step out and reports it: writing comes before the bytes reach
 * the file, wrote or keptBoth after.
 */
#include "notes/ItemFileKeeper.h"

#include "files/RegularFile.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <algorithm>

namespace {

// Takes off one line break at most: "a\r\n" and "a\n" both become "a", while "a\n\n" keeps one.
// The pair is tested first, because the second test would leave its "\r" behind.
QByteArrayView withoutFinalLineBreak(QByteArrayView bytes)
{
    if (bytes.endsWith("\r\n"))
        return bytes.chopped(2);
    if (bytes.endsWith('\n') || bytes.endsWith('\r'))
        return bytes.chopped(1);
    return bytes;
}

} // namespace

QByteArray ItemFileKeeper::digestOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(withoutFinalLineBreak(bytes), QCryptographicHash::Sha1);
}

// A digest reported by writing and again by wrote takes one place, and a repeated one keeps its
// old place, so its age counts from the first write. Past versionsKept the oldest drops out, and a
// file holding it is then no longer the item's own unless it is the version shown.
void ItemFileKeeper::remember(QList<QByteArray>& versions, const QByteArray& digest)
{
    if (std::find(versions.begin(), versions.end(), digest) != versions.end())
        return;
    versions.push_back(digest);
    if (versions.size() > versionsKept)
        versions.pop_front();
}

bool ItemFileKeeper::isOwn(const Record& record, const QByteArray& shown, const QByteArray& digest)
{
    return digest == shown ||
           std::find(record.written.begin(), record.written.end(), digest) != record.written.end();
}

void ItemFileKeeper::read(const QString& id, const QByteArray& digest)
{
    // An empty digest stands for nothing read. The digest of an empty file is not empty, so such a
    // file is still recorded.
    if (digest.isEmpty())
        return;
    const std::lock_guard lock(m_mutex);
    m_records[id].shown = digest;
}

ItemFileKeeper::Ticket ItemFileKeeper::typed(const QString& id, quint64 round)
{
    const std::lock_guard lock(m_mutex);
    Record& record = m_records[id];
    // Counted up before use, so the first ticket carries 1 and the 0 of a look ticket never marks
    // typing as saved.
    return {round, ++record.typed, {}, false};
}

void ItemFileKeeper::writing(const QString& id, const QByteArray& digest)
{
    const std::lock_guard lock(m_mutex);
    remember(m_records[id].written, digest);
}

void ItemFileKeeper::wrote(const QString& id, const QByteArray& digest, const Ticket& ticket)
{
    const std::lock_guard lock(m_mutex);
    Record& record = m_records[id];
    record.shown = digest;
    remember(record.written, digest);
    // Saves may be reported out of order: after ticket 3, a late ticket 2 leaves this at 3. With
    // typed at 4, decide still sees typing that waits.
    record.saved = std::max(record.saved, ticket.typed);
}

void ItemFileKeeper::keptBoth(const QString& id, const QByteArray& theirs, const Ticket& ticket,
                              const QString& copyId, const QByteArray& copyDigest)
{
    const std::lock_guard lock(m_mutex);
    Record& record = m_records[id];
    // The other program's file is theirs: none of the versions written here may be written over it again.
    record.written.clear();
    record.shown = theirs;
    // Puts tickets from before the conflict behind: one of round 0 makes this 1, and a second late
    // one of round 0 leaves it at 1.
    record.round = std::max(record.round, ticket.round + 1);
    record.saved = std::max(record.saved, ticket.typed);
    Record& copy = m_records[copyId];
    copy.shown = copyDigest;
    remember(copy.written, copyDigest);
}

// The round and the typing counts go too, so an item reported again under this id starts from
// zero.
void ItemFileKeeper::forget(const QString& id)
{
    const std::lock_guard lock(m_mutex);
    m_records.remove(id);
}

bool ItemFileKeeper::isKnown(const QString& id, const QByteArray& digest) const
{
    const std::lock_guard lock(m_mutex);
    const auto record = m_records.constFind(id);
    return record != m_records.cend() && isOwn(*record, record->shown, digest);
}

bool ItemFileKeeper::hasOwnWrites(const QString& id) const
{
    const std::lock_guard lock(m_mutex);
    const auto record = m_records.constFind(id);
    return record != m_records.cend() && !record->written.isEmpty();
}

QByteArray ItemFileKeeper::shown(const QString& id) const
{
    const std::lock_guard lock(m_mutex);
    return m_records.value(id).shown;
}

quint64 ItemFileKeeper::round(const QString& id) const
{
    const std::lock_guard lock(m_mutex);
    return m_records.value(id).round;
}

ItemFileKeeper::Step ItemFileKeeper::decide(const QString& id, Road road,
                                            const std::optional<QByteArray>& digest,
                                            const Ticket& ticket) const
{
    const std::lock_guard lock(m_mutex);
    // A copy, and for an unknown id a default one: nothing shown, nothing written, round 0.
    const Record record = m_records.value(id);
    // Asked for before the object learnt that both versions were kept: the person's text belongs to the copy.
    if (ticket.round < record.round)
        return road == Road::save ? Step::keepBoth : Step::leave;
    const bool typing = record.typed > record.saved || ticket.held;
    // A look at an item whose typing was not written yet is that save.
    if (road == Road::look && typing)
        road = Road::save;
    // With no file there is nothing to conflict with. A look turned into a save above also writes
    // here.
    if (!digest)
        return road == Road::save ? Step::write : Step::leave;
    // An object whose values came from version A is judged by A: if the file now holds B, which
    // was only read by another object, its save keeps both, even though the record shows B.
    const QByteArray& shown = ticket.basis.isEmpty() ? record.shown : ticket.basis;
    const bool own = isOwn(record, shown, *digest);
    switch (road) {
    case Road::open:
        // Nothing read or written here yet: there is nothing to tell a change by.
        if (typing || own || shown.isEmpty())
            return Step::leave;
        return Step::takeTheirs;
    case Road::save:
        return own ? Step::write : Step::keepBoth;
    case Road::look:
        // With A and then B written and B shown, a file holding B is left, one holding A is
        // written over, and one holding C is taken.
        if (*digest == shown || shown.isEmpty())
            return Step::leave;
        // An earlier version written here is an echo to write over.
        return own ? Step::write : Step::takeTheirs;
    }
    return Step::leave;
}

// The file is read without the mutex, which decide takes for itself: a slow disk holds up no other
// thread, and the mutex, which is not recursive, is not locked twice.
Result<ItemFileKeeper::Found> ItemFileKeeper::look(const QString& id, Road road, const QString& path,
                                                   const Ticket& ticket) const
{
    Found found;
    const QFileInfo entry(path);
    // A link, a pipe or a device is no item file to read: a write refuses it and says why.
    if (!entry.isSymLink() && entry.isFile()) {
        Result<QByteArray> bytes = RegularFile::read(path, entry.absolutePath(), 64LL * 1024 * 1024);
        // A failed read must not reach decide as a missing file, since a save would answer that by
        // writing.
        if (!bytes)
            return std::unexpected(bytes.error());
        // Digested before the move, which gives the content away.
        found.digest = digestOf(*bytes);
        found.bytes = std::move(*bytes);
    }
    found.step = decide(id, road, found.bytes ? std::optional(found.digest) : std::nullopt, ticket);
    return found;
}
