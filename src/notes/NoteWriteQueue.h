#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

// Writes and removes note files on one background thread, in the order they were asked for. A save of a note
// that is still waiting is replaced by a newer one, so the newest state handed over is what ends up on disk
// and two writes of one file never overlap. Once a note's removal is queued, its saves are held back until
// the removal is done, so a late save cannot bring a deleted note back. When the removal goes through the
// held saves are answered as done (the note is gone) and later saves are dropped; when it fails the note
// lives on: the newest save held back for it is written after all, and later saves are written again.
class NoteWriteQueue
{
public:
    struct WriteJob
    {
        QString noteId;
        QString targetPath;
        QByteArray bytes;
        // The file the note was stored under before, removed after the new file is in place (empty: none).
        QString previousPath;
        // A note's save: the bytes are made just before the replace from the file the note was read from
        // (previousPath when set, else targetPath) as it is then, or from nothing when there is none, so
        // that what the note does not own stays as it is. Unset: `bytes` are written as they are.
        std::function<QByteArray(const QByteArray* current)> compose;
        // The digest of that file as the note read it; empty when the note was read from no file. A file
        // holding other bytes than that, and than this queue last wrote for the note, was changed by
        // another program: it is never written over, and the save fails with changedOnDisk.
        QByteArray readDigest;
        // Where the note's version goes when its file was changed by another program: a new note's file
        // (`keptPath`, of the note `keptId`) holding `keptBytes`, written beside the changed one, which stays
        // as it is; the save then fails with keptAsNewNote. Empty: the save fails with changedOnDisk.
        QString keptId;
        QString keptPath;
        QByteArray keptBytes;
        // Which note object of the id asked for the save (see remove); 0: any.
        quint64 incarnation = 0;
        // A look at the note's file once the person left the note (or at quit): nothing is written while
        // the file holds what this queue last wrote for the note, nor for a note it wrote nothing for.
        // Otherwise it is a save: over an earlier version of this queue's own (a sync tool's late echo)
        // the note is written again, and beside another program's change it is kept as a new note.
        bool onlyWhenChanged = false;
        // Told the file written, once it is: the target, or for a note whose file a link of its folder leads
        // to when the save runs, that file, written where it is (a move would leave the link leading
        // nowhere). The saves merged into this one are told too.
        std::vector<std::shared_ptr<QString>> writtenTo;
    };
    // Called on the worker thread (or at once on the caller's thread for a dropped save).
    using Done = std::function<void(const Result<void>&)>;
    using RemoveWork = std::function<Result<void>()>;

    NoteWriteQueue();
    ~NoteWriteQueue();
    NoteWriteQueue(const NoteWriteQueue&) = delete;
    NoteWriteQueue& operator=(const NoteWriteQueue&) = delete;

    void save(WriteJob job, Done done = {});
    // A removal holds back and then drops the saves of the note `incarnation` names (0: of every note of
    // that id); a note of the same id read again later (another incarnation) is saved as any other.
    void remove(const QString& noteId, RemoveWork work, Done done = {}, quint64 incarnation = 0);
    // Blocks until nothing is waiting or running.
    void waitForIdle();

    // The write step itself: atomic replace of the target, then removal of the previous file. A file that
    // moves to the target keeps its mode.
    static Result<void> write(const WriteJob& job);
    // Worker thread only, for a RemoveWork: the file this queue last wrote for the note and the digest of
    // those bytes; none when it wrote none.
    std::optional<std::pair<QString, QByteArray>> lastWritten(const QString& noteId) const;
    // Worker thread only, for a RemoveWork: the digests of every version this queue wrote for the note in
    // this run.
    std::vector<QByteArray> ownVersions(const QString& noteId) const;

private:
    struct Task
    {
        QString noteId;
        bool isRemoval = false;
        RemoveWork removeWork;
        std::vector<Done> waiters;
    };
    struct PendingSave
    {
        WriteJob job;
        std::vector<Done> waiters;
    };

    void run();
    // On the worker thread: a job with `compose` is checked against the disk and made there, then written.
    Result<void> writeNote(WriteJob job);
    // On the worker thread: a save refused because another program changed the note's file (`changed`)
    // writes the job's kept version beside it; any other refusal is returned as it is.
    Result<void> keepBesideWhenChanged(const WriteJob& job, const QString& changed, const Error& refusal);
    // With the lock held.
    void startThreadLocked();
    // With the lock held: a save joins the one waiting for the note; the newest state wins.
    static void merge(std::map<QString, PendingSave>& saves, WriteJob job, Done done);
    static bool sameNote(quint64 a, quint64 b) { return a == 0 || b == 0 || a == b; }
    // With the lock held: a removal failed, so the note's saves are taken again.
    void reviveAfterFailedRemoval(const QString& noteId);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Task> m_tasks;
    std::map<QString, PendingSave> m_pendingSaves;
    // Per note: the newest save asked for while its removal waits or runs, and how many removals do.
    std::map<QString, PendingSave> m_heldSaves;
    std::map<QString, int> m_removalsWaiting;
    // Per note id, the incarnation whose removal was asked last (0: every one).
    std::map<QString, quint64> m_removed;
    bool m_busy = false;
    bool m_stop = false;
    // Worker thread only: per note, the file this queue last wrote for it and the digest of those bytes.
    std::map<QString, std::pair<QString, QByteArray>> m_lastWritten;
    // Worker thread only: per note, the digests of every version this queue wrote for it in this run, the
    // newest last. A file holding one of them holds the note's own words, not another program's change.
    std::map<QString, std::deque<QByteArray>> m_ownVersions;
    static constexpr size_t ownVersionsKept = 4096;
    void rememberWritten(const QString& noteId, const QString& path, const QByteArray& digest);
    bool isOwnVersion(const QString& noteId, const QByteArray& digest) const;
    std::thread m_thread;
};
