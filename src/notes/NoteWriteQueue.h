#pragma once

#include "Error.h"
#include "notes/ItemFileKeeper.h"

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
        // What the note object knew when it asked; the store's keeper of item files judges the file by it.
        ItemFileKeeper::Ticket ticket;
        // Where the note's version goes when its file was changed by another program: a new note's file
        // (`keptPath`, of the note `keptId`) holding `keptBytes`, written beside the changed one, which stays
        // as it is; the save then fails with keptAsNewNote. Empty: the save fails with changedOnDisk.
        QString keptId;
        QString keptPath;
        QByteArray keptBytes;
        // Which note object of the id asked for the save (see remove); 0: any.
        quint64 incarnation = 0;
        // A look at the note's file once the person left the note (or at quit), as the keeper of item files
        // rules it: nothing is written while the file holds what the note shows; an earlier version of its
        // own gets the note's text again; another program's change is taken whole (told), never copied.
        bool onlyWhenChanged = false;
        // What became of the save, once it ran: the file written (the target, or for a note whose file a
        // link of its folder leads to when the save runs, that file, written where it is: a move would leave
        // the link leading nowhere), or that the note is to take its file whole. The saves merged into this
        // one are told too.
        struct Told
        {
            QString writtenTo;
            bool tookTheirs = false;
        };
        std::vector<std::shared_ptr<Told>> told;
    };
    // Called on the worker thread (or at once on the caller's thread for a dropped save).
    using Done = std::function<void(const Result<void>&)>;
    using RemoveWork = std::function<Result<void>()>;

    explicit NoteWriteQueue(ItemFileKeeper& files);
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
    // On the worker thread: the file at `changed` holds another program's bytes (`theirs`): the job's kept
    // version is written beside it (keptAsNewNote), or the save fails with changedOnDisk.
    Result<void> keepBeside(const WriteJob& job, const QString& changed, const QByteArray& theirs);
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
    ItemFileKeeper& m_files;
    std::thread m_thread;
};
