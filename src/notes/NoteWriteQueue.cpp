/*
 * Carries out note file writes and removals one after another on a worker thread. save() and
 * remove() only record work under the mutex: a save's job sits in a map keyed by note id, while
 * the task deque holds a bare marker for it, so a newer save can replace the job without losing
 * its turn. run() takes a marker, claims the job, drops the lock for the disk work and then
 * answers the waiters. A job that composes its bytes passes through writeNote(), which has the
 * file keeper judge the file on disk before write() replaces it.
 */
#include "notes/NoteWriteQueue.h"

#include "files/RegularFile.h"
#include "files/UserDataFile.h"
#include "notes/BaseNoteStorage.h"
#include "notes/NoteStorageError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

NoteWriteQueue::NoteWriteQueue(ItemFileKeeper& files)
    : m_files(files)
{}

// The worker leaves its loop only once the stop flag is set and the deque is empty, so tasks still
// queued here are carried out before join() returns. Without a first task there is no thread to
// join.
NoteWriteQueue::~NoteWriteQueue()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock, or the worker could test its wait condition, miss the flag and then
        // sleep through the notification.
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void NoteWriteQueue::startThreadLocked()
{
    // With the first task: a thread made with the application would cost every start, most of which write
    // no note.
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
}

void NoteWriteQueue::merge(std::map<QString, PendingSave>& saves, WriteJob job, Done done)
{
    auto it = saves.find(job.noteId);
    if (it == saves.end()) {
        it = saves.emplace(job.noteId, PendingSave{}).first;
        it->second.job = std::move(job);
    } else {
        // The newest state wins; the file the older save still had to clean up stays to clean up.
        const QString previous = it->second.job.previousPath;
        // Taken out before the older job is overwritten, and put back in front of the newer job's
        // own entries below.
        std::vector<std::shared_ptr<WriteJob::Told>> told = std::move(it->second.job.told);
        // A look joined to a waiting save is that save, with the newest state and the typing of both.
        const bool onlyALook = it->second.job.onlyWhenChanged && job.onlyWhenChanged;
        const quint64 typed = std::max(it->second.job.ticket.typed, job.ticket.typed);
        it->second.job = std::move(job);
        it->second.job.onlyWhenChanged = onlyALook;
        it->second.job.ticket.typed = typed;
        // A waiting move from A to B joined by a move from B to C becomes a move from A to C: B
        // was not written yet, so A is the file left to remove.
        if (!previous.isEmpty())
            it->second.job.previousPath = previous;
        it->second.job.told.insert(it->second.job.told.begin(), told.begin(), told.end());
    }
    // Waiters add up across merged saves, so one write answers all of their callers.
    if (done)
        it->second.waiters.push_back(std::move(done));
}

void NoteWriteQueue::save(WriteJob job, Done done)
{
    {
        std::lock_guard lock(m_mutex);
        const QString noteId = job.noteId;
        // A note read again under the id of one removed (a copy of its file another program kept) is another
        // note: its saves are written.
        const auto removed = m_removed.find(noteId);
        // With incarnation 5 removed, a save of 5 or 0 belongs to the removed note, while a save
        // of 7 is written as usual.
        const bool ofTheRemoved = removed != m_removed.end() && sameNote(removed->second, job.incarnation);
        if (m_removalsWaiting.contains(noteId) && ofTheRemoved) {
            merge(m_heldSaves, std::move(job), std::move(done));
            return;
        }
        if (!ofTheRemoved) {
            // One marker stands for all merged saves of a note, which therefore run at the place
            // of the first one.
            if (!m_pendingSaves.contains(noteId))
                m_tasks.push_back(Task{noteId, false, {}, {}});
            merge(m_pendingSaves, std::move(job), std::move(done));
            startThreadLocked();
            m_wake.notify_all();
            return;
        }
    }
    // Reached when the note's removal is already over: the save is dropped and answered as a
    // success, after the lock is released so that the callback may use the queue again.
    if (done)
        done({});
}

void NoteWriteQueue::remove(const QString& noteId, RemoveWork work, Done done, quint64 incarnation)
{
    {
        std::lock_guard lock(m_mutex);
        m_removed[noteId] = incarnation;
        // Counted rather than flagged, because several removals of one id can wait at the same
        // time.
        ++m_removalsWaiting[noteId];
        Task task{noteId, true, std::move(work), {}};
        auto it = m_pendingSaves.find(noteId);
        if (it != m_pendingSaves.end() && sameNote(incarnation, it->second.job.incarnation)) {
            merge(m_heldSaves, std::move(it->second.job), {});
            for (Done& waiter : it->second.waiters)
                m_heldSaves[noteId].waiters.push_back(std::move(waiter));
            m_pendingSaves.erase(it);
            // The marker has to go with the save. If it stayed, a later save of another
            // incarnation would be claimed through it ahead of this removal.
            std::erase_if(m_tasks,
                          [&](const Task& other) { return !other.isRemoval && other.noteId == noteId; });
        }
        if (done)
            task.waiters.push_back(std::move(done));
        m_tasks.push_back(std::move(task));
        startThreadLocked();
    }
    m_wake.notify_all();
}

void NoteWriteQueue::reviveAfterFailedRemoval(const QString& noteId)
{
    if (m_removalsWaiting.contains(noteId))
        return; // another removal of the note still waits: it decides
    // From here on save() no longer takes the note for a removed one.
    m_removed.erase(noteId);
    auto held = m_heldSaves.find(noteId);
    if (held == m_heldSaves.end())
        return;
    m_pendingSaves.emplace(noteId, std::move(held->second));
    m_heldSaves.erase(held);
    // At the front, so this save is the next task the worker takes.
    m_tasks.push_front(Task{noteId, false, {}, {}});
}

void NoteWriteQueue::waitForIdle()
{
    std::unique_lock lock(m_mutex);
    // A running task has already left the deque, so an empty deque alone does not mean idle.
    m_idle.wait(lock, [this] { return m_tasks.empty() && !m_busy; });
}

Result<void> NoteWriteQueue::write(const WriteJob& job)
{
    const QString folder = QFileInfo(job.targetPath).absolutePath();
    if (!QDir().mkpath(folder))
        return makeNoteStorageError(NoteStorageError::folderNotCreated, folder);
    UserDataFile file(job.targetPath);
    // Counts as a move only while the old file exists and the target does not; a target already
    // there keeps its own attributes instead.
    const bool moves = !job.previousPath.isEmpty() && job.previousPath != job.targetPath &&
                       QFile::exists(job.previousPath) && !QFile::exists(job.targetPath);
    const QString replaced = moves ? job.previousPath : job.targetPath;
    const bool opened = file.open(QIODevice::WriteOnly);
    // The file's tags and other attributes stay with it (failures are logged, the save goes on).
    if (opened && QFileInfo(replaced).isFile())
        file.keepAttributesOf(replaced);
    // The chain stops at the first failure, so commit() is reached only after the mode is set and
    // all the bytes are taken. A short write counts as a failure.
    if (!opened || (moves && !file.setPermissions(QFile::permissions(job.previousPath))) ||
        file.write(job.bytes) != job.bytes.size() || !file.commit())
        return makeNoteStorageError(NoteStorageError::writeFailed,
                                    QStringLiteral("%1: %2").arg(job.targetPath, file.errorString()));
    // A link the note was listed through is the person's: it stays, leading where it leads.
    if (!job.previousPath.isEmpty() && job.previousPath != job.targetPath &&
        QFile::exists(job.previousPath) && !QFileInfo(job.previousPath).isSymLink()) {
        // Runs only after the commit, so the note's text is on disk under one name or the other
        // throughout. A failed removal is reported although the new file is in place.
        QFile previous(job.previousPath);
        if (!previous.remove())
            return makeNoteStorageError(
                NoteStorageError::removeFailed,
                QStringLiteral("%1: %2").arg(job.previousPath, previous.errorString()));
    }
    return {};
}

Result<void> NoteWriteQueue::keepBeside(const WriteJob& job, const QString& changed, const QByteArray& theirs)
{
    if (job.keptPath.isEmpty())
        return makeNoteStorageError(NoteStorageError::changedOnDisk, changed);
    // The kept version's file is new, or one written for it when an earlier save of the same typing was
    // turned away: anything else there is not written over.
    const Result<ItemFileKeeper::Found> there =
        m_files.look(job.keptId, ItemFileKeeper::Road::save, job.keptPath, ItemFileKeeper::Ticket{});
    // exists() follows links and is false for one that leads nowhere, so links are asked for
    // separately.
    const QFileInfo entry(job.keptPath);
    if (!there || ((entry.exists() || entry.isSymLink()) &&
                   (!there->bytes || !m_files.isKnown(job.keptId, there->digest))))
        return makeNoteStorageError(NoteStorageError::changedOnDisk, changed);
    // With neither a previous path nor `compose`, write() puts these bytes down as they are and
    // removes nothing.
    WriteJob kept;
    kept.noteId = job.keptId;
    kept.targetPath = job.keptPath;
    kept.bytes = job.keptBytes;
    const QByteArray digest = ItemFileKeeper::digestOf(kept.bytes);
    m_files.writing(kept.noteId, digest);
    const Result<void> written = write(kept);
    if (!written)
        return written;
    m_files.keptBoth(job.noteId, theirs, job.ticket, job.keptId, digest);
    // An error even though the kept version was written: the waiters learn that the note's own
    // file was left alone.
    return makeNoteStorageError(NoteStorageError::keptAsNewNote, changed);
}

Result<void> NoteWriteQueue::writeNote(WriteJob job)
{
    // Plain bytes go straight to disk, without asking the keeper.
    if (!job.compose)
        return write(job);
    // A file a link of the folder leads to is written where it is, under its own name.
    if (!job.previousPath.isEmpty() && job.previousPath != job.targetPath &&
        !QFileInfo::exists(job.targetPath) && RegularFile::isLinkedTo(job.previousPath)) {
        // With the previous path cleared, write() neither moves nor removes anything, and this
        // path is the one reported in `writtenTo`.
        job.targetPath = job.previousPath;
        job.previousPath.clear();
    }
    const QString source = job.previousPath.isEmpty() ? job.targetPath : job.previousPath;
    const auto readFailed = [](const Error& error) {
        return makeNoteStorageError(NoteStorageError::readFailed, error.message);
    };
    const ItemFileKeeper::Road road =
        job.onlyWhenChanged ? ItemFileKeeper::Road::look : ItemFileKeeper::Road::save;
    const Result<ItemFileKeeper::Found> atSource = m_files.look(job.noteId, road, source, job.ticket);
    if (!atSource)
        return readFailed(atSource.error());
    // Only the write step goes on past this switch. Leaving the file and taking the other version
    // both count as success.
    switch (atSource->step) {
    case ItemFileKeeper::Step::leave:
        return {};
    case ItemFileKeeper::Step::takeTheirs:
        for (const std::shared_ptr<WriteJob::Told>& told : job.told)
            if (told)
                told->tookTheirs = true;
        return {};
    case ItemFileKeeper::Step::keepBoth:
        return keepBeside(job, source, atSource->digest);
    case ItemFileKeeper::Step::write:
        break;
    }
    std::optional<QByteArray> base = atSource->bytes;
    // The target of a move may hold a file of its own, so it is judged too, and on the save road
    // even for a look. Any answer but write is treated as a change by another program.
    if (job.targetPath != source) {
        const Result<ItemFileKeeper::Found> atTarget =
            m_files.look(job.noteId, ItemFileKeeper::Road::save, job.targetPath, job.ticket);
        if (!atTarget)
            return readFailed(atTarget.error());
        if (atTarget->step != ItemFileKeeper::Step::write)
            return keepBeside(job, job.targetPath, atTarget->digest);
        // The bytes at the source come first; those at the target serve only when the source had
        // none.
        if (!base)
            base = atTarget->bytes;
    }
    job.bytes = job.compose(base ? &*base : nullptr);
    const QByteArray digest = ItemFileKeeper::digestOf(job.bytes);
    // The keeper is told the digest before the file changes, and told again through wrote() only
    // when the write succeeded.
    m_files.writing(job.noteId, digest);
    const Result<void> written = write(job);
    if (written) {
        m_files.wrote(job.noteId, digest, job.ticket);
        for (const std::shared_ptr<WriteJob::Told>& told : job.told)
            if (told)
                told->writtenTo = job.targetPath;
    }
    return written;
}

void NoteWriteQueue::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
        if (m_tasks.empty() && m_stop)
            return;
        Task task = std::move(m_tasks.front());
        m_tasks.pop_front();
        WriteJob job;
        if (!task.isRemoval) {
            // Claiming the job under the lock closes it to merging: a save arriving during the
            // write gets an entry and a marker of its own.
            auto it = m_pendingSaves.find(task.noteId);
            if (it == m_pendingSaves.end())
                continue;
            job = std::move(it->second.job);
            task.waiters = std::move(it->second.waiters);
            m_pendingSaves.erase(it);
        }
        // Set before the lock is released, so waitForIdle() cannot find the deque empty and return
        // while this task runs.
        m_busy = true;
        lock.unlock();
        const Result<void> result = task.isRemoval ? (task.removeWork ? task.removeWork() : Result<void>{})
                                                   : writeNote(std::move(job));
        std::vector<Done> gone;
        if (task.isRemoval && result)
            m_files.forget(task.noteId);
        if (task.isRemoval) {
            lock.lock();
            // Lowered only after the work has run, so saves arriving during the removal are still
            // held. With two removals queued, the first leaves the count at 1 and the held saves
            // wait for the second.
            if (--m_removalsWaiting[task.noteId] == 0)
                m_removalsWaiting.erase(task.noteId);
            if (!result) {
                reviveAfterFailedRemoval(task.noteId);
            } else if (!m_removalsWaiting.contains(task.noteId)) {
                // Saves held back for a removal that went through are answered as done: the note is gone.
                auto held = m_heldSaves.find(task.noteId);
                if (held != m_heldSaves.end()) {
                    gone = std::move(held->second.waiters);
                    m_heldSaves.erase(held);
                }
            }
            lock.unlock();
        }
        // Waiters run without the lock and may queue more work. Calling waitForIdle() from one
        // would block for good, since m_busy stays set until they have all returned.
        for (const Done& waiter : gone)
            waiter({});
        for (const Done& waiter : task.waiters)
            waiter(result);
        lock.lock();
        m_busy = false;
        if (m_tasks.empty())
            m_idle.notify_all();
    }
}
