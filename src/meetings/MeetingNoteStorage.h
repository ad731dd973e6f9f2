#pragma once

#include "Error.h"
#include "meetings/MeetingNoteData.h"
#include "meetings/MeetingNoteWriter.h"
#include "notes/ItemFileKeeper.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// Failures of the meeting-note files. They travel as `Error` values of the domain "MeetingNoteStorage"
// whose code is the case's number.
enum class MeetingNoteStorageError
{
    invalidId = 2,        // detail: the id
    folderNotCreated = 3, // detail: the folder
    writeFailed = 4,      // detail: the file system's words
    previousNotRemoved = 5,
    readFailed = 6,     // detail: the reader's words
    notUtf8 = 7,        // detail: the file
    noFolder = 8,       // detail: the folder
    removeFailed = 9,   // detail: the file system's words
    changedOnDisk = 10, // detail: the file
};

QString meetingNoteStorageErrorMessage(MeetingNoteStorageError error, const QString& detail = {});

// Keeps every meeting note as one Markdown file "<id>.md" in one folder. Reads and writes happen on one
// background thread in the order asked for; the results come back on the thread of the given context object.
// What a save, a removal, an opening or a look does with a note's file as it finds it is ruled by the store's
// keeper of item files, as for every other kind of item; this store keeps only the format and the folder.
class MeetingNoteStorage
{
public:
    static const QString errorDomain; // "MeetingNoteStorage"

    struct StoredNote
    {
        MeetingNoteData data;
        QString fileName;
        // The file names no usable id of its own (or one another file holds): the id is made from the file's
        // name, the same at every load; it is written only when the note is saved for a change.
        bool idMadeAtLoad = false;
        // The file is not UTF-8 text: read as far as it could be; the note is read-only, the file kept.
        bool damaged = false;
        // Of the file's bytes as read: a delete removes the file only while it still holds them.
        QByteArray digest;
    };

    // How a listing of the folder went. Only a listing of a folder that was there, could be listed and held
    // note files, every one of them read, tells that a note missing from it is gone.
    struct ListingState
    {
        bool folderListed = false; // the folder was there and could be listed
        int notesRead = 0;
        int unreadable = 0; // "*.md" entries that could not be read (no permission, a dangling link, ...)
        bool whole() const { return folderListed && notesRead > 0 && unreadable == 0; }
    };

    explicit MeetingNoteStorage(QString folder);

    // <data home>/Talvo/LocalMeetingNotes
    static QString defaultFolder();
    QString folder() const { return m_folder; }

    Result<QString> fileURL(const QString& id) const;

    // The person's version of a note whose file another program changed since it was read: written beside
    // that file as a new note, which the note goes on in.
    struct KeptBeside
    {
        QString id;
        QString title;
        QString fileName;
        // The other program's file, left exactly as it is, and that file as it reads now (none when it
        // cannot be read).
        QString changedFileName;
        std::optional<StoredNote> changed;
    };
    struct Saved
    {
        QString fileName;
        std::optional<KeptBeside> keptBeside;
    };

    // Writes the snapshot over the file it replaces (`previousFileName`, else "<id>.md"), changing only what
    // reads differently there, and keeping that file's mode; then removes `previousFileName` when it names
    // another file of the folder. Returns the name written. Any thread.
    Result<QString> writeNoteFile(const MeetingNoteData& data, const QString& previousFileName) const;
    // A note's save: the same, but only over bytes known to be the note's (those it was read from,
    // `readDigest`, or those this store last wrote to the file). A file another program changed since is
    // never written over: the snapshot is written beside it as a new note with a new id, titled after it
    // "(edited in Talvo)" and `keptAt`, and later saves of the note as it was go to that new note.
    // `incarnation` tells the note object that saves from another read later under the same id, file and
    // digest (0: none told): only that object's saves follow it to the new note.
    // `ticket`: what the note object knew when it asked (see ItemFileKeeper); its basis is what the object's
    // text stands for: `readDigest` until the object's first save, then what its last save wrote.
    Result<Saved> saveNoteFile(const MeetingNoteData& data, const QString& previousFileName,
                               const QByteArray& readDigest, const QDateTime& keptAt, quint64 incarnation = 0,
                               ItemFileKeeper::Ticket ticket = {}) const;
    // The title of the person's version kept beside a file another program changed.
    static QString keptBesideTitle(const QString& title, const QDateTime& keptAt);
    Result<StoredNote> parseMeetingNoteFile(const QString& path) const;
    // Every readable "*.md" of the folder, newest `updatedAt` first (ties in file-name order). A missing
    // folder gives an empty list. Ids that are taken already are replaced by ids made from the file names.
    // Nothing is written.
    Result<QList<StoredNote>> readAllNotes(ListingState* state = nullptr) const;
    // Removes the note's own file: `fileName` when given (unless it has become the file of another id since),
    // else "<id>.md", else the file whose front-matter id is exactly `id`. No such file is not an error. The
    // file is removed only where the note's save would write over it: while it holds the version the note
    // object `incarnation` stands on (see basisOf: what its last save wrote, else what it was read from,
    // `readDigest`) or another version written here. When another program changed it, nothing is removed,
    // the removal fails with changedOnDisk and `changedFile` receives the file's name; when it cannot be
    // read, nothing is removed and it fails with readFailed.
    Result<QString> removeNoteFile(const QString& id, const QString& fileName, const QByteArray& readDigest,
                                   QString* changedFile = nullptr, quint64 incarnation = 0) const;

    // The same, on the background thread. Saves of one note that wait are merged into the newest.
    // `writtenHere`, when given, runs on the background thread right after the write, before anything else
    // is written: for what may go only once the note's file holds this state.
    void saveMeetingNote(const MeetingNoteData& data, const QString& previousFileName,
                         const QByteArray& readDigest, const QDateTime& keptAt, QObject* context,
                         std::function<void(Result<Saved>)> done,
                         std::function<void(bool written)> writtenHere = {}, quint64 incarnation = 0);
    void loadAllMeetingNotes(QObject* context,
                             std::function<void(Result<QList<StoredNote>>, ListingState)> done);
    // `newer`: when the removal failed with changedOnDisk, the note as its changed file reads now (none when
    // that file could not be read either).
    using RemovalDone = std::function<void(Result<QString> removed, std::optional<StoredNote> newer)>;
    void deleteMeetingNote(const QString& id, const QString& fileName, const QByteArray& readDigest,
                           quint64 incarnation, QObject* context, RemovalDone done);

    // The note opened (again), read from `fileName`: its file as it reads now when another program changed it
    // since Talvo last read or wrote it and nothing typed waits to be saved; none otherwise (the same bytes,
    // a version of Talvo's own, no file, a file that cannot be read). Nothing is written.
    std::optional<StoredNote> newerFileOnOpening(const QString& id, const QString& fileName) const;
    // The note's file looked at once more when the person leaves the note (or at quit), `data` being what it
    // shows: over an earlier version written here (a sync tool's late echo) `data` is written again; another
    // program's change is handed to `done` to be taken whole, with no copy; otherwise nothing is written. A
    // save of the note waiting to be written does all of this itself: the look joins it.
    void lookAgain(const MeetingNoteData& data, const QString& fileName, QObject* context,
                   std::function<void(std::optional<StoredNote> theirs)> done);
    // What the store knows of its notes' files, and the rule it follows.
    ItemFileKeeper& files() const { return m_files; }

    // Blocks until every job handed over has run (tests, and the end of the process).
    void waitForIdle() { m_writer.waitForIdle(); }

private:
    Result<QString> ensureFolder() const;
    // Writes `data` to <id>.md over `base` (none: in the store's own layout) with the mode of `modeFrom`,
    // then removes `previousFileName` when it names another file of the folder; `written` receives the
    // digest of the bytes written.
    Result<QString> writeOver(const MeetingNoteData& data, const std::optional<QByteArray>& base,
                              const QString& modeFrom, const QString& previousFileName,
                              const ItemFileKeeper::Ticket& ticket = {}, QByteArray* written = nullptr) const;
    Result<StoredNote> parseMeetingNoteBytes(const QByteArray& bytes, const QString& path) const;
    // The file a note read from `fileName` is saved from: that name when it is a plain name of the folder,
    // else "<id>.md".
    QString sourceName(const QString& id, const QString& fileName) const;
    QString pathInFolder(const QString& fileName) const;
    // The version the note object `incarnation` (0: none told) stands on, whose text was read from bytes of
    // `readDigest`: what its last save here wrote, else those bytes. Its saves and its removal are judged
    // against it, so that a version it left behind, put back by the file's owner, is the owner's.
    QByteArray basisOf(quint64 incarnation, const QByteArray& readDigest) const;
    // Whether the file at `path` holds a version of note `id` its save may go over (the version `basis`, or
    // one written here); an error when it cannot be read.
    Result<bool> holdsKnownBytes(const QString& id, const QString& path, const QByteArray& basis) const;

    QString m_folder;
    mutable ItemFileKeeper m_files;
    // Guards the redirects and the versions kept beside, shared by the writer thread and the main thread.
    mutable QMutex m_writtenMutex;
    // Notes whose file another program changed, written beside it: the saves of the note as it was (its id,
    // file and read digest) go to the new note.
    struct Redirect
    {
        QString fromId;
        QString fromFileName;
        QByteArray fromDigest;
        quint64 fromIncarnation = 0;
        QString fromTitle;
        QString id;
        QString title;
        QString fileName;
    };
    mutable QList<Redirect> m_redirects;
    // Versions kept beside a changed file whose save has not told its note yet, by the new file's name.
    mutable QHash<QString, KeptBeside> m_keptUntold;
    // Per note object (its incarnation) that saved here, the digest its last save wrote: what its text stands
    // for from then on, not the bytes it was read from.
    mutable QHash<quint64, QByteArray> m_lastSaved;
    MeetingNoteWriter m_writer;
};
