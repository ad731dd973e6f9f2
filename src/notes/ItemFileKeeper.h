#pragma once

#include "Error.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <mutex>
#include <optional>

// What Talvo knows of the files of one store's items (its notes, its templates or its meeting notes), and the
// one rule that decides from it, and from what an item's file holds now, what opening the item, saving it
// and looking at it again once the person left it (or at quit) do. The stores keep their file formats and
// their objects; none of them compares file contents or decides a conflict itself.
//
// Per item it knows the bytes the text on screen was read from (or last written as), every version of the
// file written in this run, and whether the person typed since the last save. Those versions are the item's
// own; any other bytes, among them a version only read before (put back by its owner), are another
// program's. The rule:
// - open: a file holding none of its own versions was changed by another program: the item takes it whole
//   before anything is typed on it; while typing waits to be saved, nothing is taken. A rename from a list
//   is no typing: it opens the item this way first, then saves the new title with what it shows;
// - save: written over a file holding one of its own versions (or over no file); another program's file is
//   left as it is and the person's text is kept beside it as a new item;
// - look, with nothing typed since the last save: the file holding what is shown, or no file, is left; an
//   earlier version written here (a sync tool's late echo, a version put back) gets the shown text again;
//   anything else is another program's change, taken whole with no copy: the last save was the text that
//   program changed;
// - after both versions were kept, the item shows the other program's file and knows only that: no look
//   writes over it, and saves asked for before that (ticket of an earlier round) go to the kept copy;
// - a final line break added or taken away, a touch, the same bytes written again: no change.
// Safe from any thread.
class ItemFileKeeper
{
public:
    enum class Road
    {
        open,
        save,
        look
    };
    enum class Step
    {
        leave,      // nothing to write or take
        write,      // write the item's text over the file found (or where there is none)
        takeTheirs, // the item takes the file whole; nothing is written
        keepBoth,   // the file stays as it is; the person's text goes beside it as a new item
    };
    // What the item's object knew when it asked: how many conflicts it went through (a save asked for before
    // the object learnt of one belongs to the kept copy) and the typing the save carries. Where a store holds
    // several objects of one item (two pages listing the same templates), `basis` names the version the
    // asking object's values were read from: it stands for the text on screen in the rule. A page that holds
    // the person's edits until they are saved by hand (a template's) says so with `held`: that is typing
    // waiting to be saved as much as a save on its way.
    struct Ticket
    {
        quint64 round = 0;
        quint64 typed = 0;
        QByteArray basis;
        bool held = false;
    };
    struct Found
    {
        Step step = Step::leave;
        // The file as read; none when no regular file is there.
        std::optional<QByteArray> bytes;
        QByteArray digest;
    };

    // Equal for equal bytes, and for bytes that differ only by one final line break.
    static QByteArray digestOf(const QByteArray& bytes);

    // The item's text was read from (or taken whole from) a file holding bytes of `digest`.
    void read(const QString& id, const QByteArray& digest);
    // The person typed in the item: a save carrying that typing is on its way.
    Ticket typed(const QString& id, quint64 round);
    // A ticket for a look: no typing of its own.
    static Ticket lookTicket(quint64 round) { return {round, 0, {}, false}; }
    // Bytes of `digest` are about to be written for the item; they are its own from now on, so that a read
    // racing the write never takes them for another program's.
    void writing(const QString& id, const QByteArray& digest);
    // They were written: the text on screen is that version, and the typing the ticket carries is saved.
    void wrote(const QString& id, const QByteArray& digest, const Ticket& ticket);
    // The item's file held another program's bytes (`theirs`) and the person's text was written beside it
    // as the item `copyId` (bytes of `copyDigest`).
    void keptBoth(const QString& id, const QByteArray& theirs, const Ticket& ticket, const QString& copyId,
                  const QByteArray& copyDigest);
    // The item's file was removed.
    void forget(const QString& id);

    // Whether a file holding bytes of `digest` holds one of the item's own versions (a removal takes only
    // such a file, as a save writes only over such a file).
    bool isKnown(const QString& id, const QByteArray& digest) const;
    // Whether a version written in this run is still one of the item's own: only then may a look write.
    bool hasOwnWrites(const QString& id) const;
    // The digest of the version the text on screen stands for; empty when none is known.
    QByteArray shown(const QString& id) const;
    // How many times both versions of the item were kept: the round an object that reads the item now is in.
    quint64 round(const QString& id) const;

    // What the road does with a file holding bytes of `digest` now (none: no file there).
    Step decide(const QString& id, Road road, const std::optional<QByteArray>& digest,
                const Ticket& ticket) const;
    // Reads the file at `path` and decides; a file that cannot be read is an error, never a change.
    Result<Found> look(const QString& id, Road road, const QString& path, const Ticket& ticket) const;

private:
    struct Record
    {
        QByteArray shown;
        // Every version written in this run, the newest last. A list, which holds no memory while empty:
        // every listed item has a record, and most are never written.
        QList<QByteArray> written;
        quint64 round = 0; // tickets of an earlier round were asked for before the last conflict
        quint64 typed = 0;
        quint64 saved = 0;
    };
    static constexpr qsizetype versionsKept = 4096;
    static void remember(QList<QByteArray>& versions, const QByteArray& digest);
    // The one rule of what is the item's own: the version that stands for the text on screen (`shown`), or
    // one written here.
    static bool isOwn(const Record& record, const QByteArray& shown, const QByteArray& digest);

    mutable std::mutex m_mutex;
    QHash<QString, Record> m_records;
};
