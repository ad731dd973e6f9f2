#include "notes/NoteWriteQueue.h"

#include "files/UserDataFile.h"
#include "notes/NoteStorageError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

NoteWriteQueue::NoteWriteQueue()
    : m_thread([this] { run(); })
{}

NoteWriteQueue::~NoteWriteQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void NoteWriteQueue::save(WriteJob job, Done done)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_removed.contains(job.noteId)) {
            auto it = m_pendingSaves.find(job.noteId);
            if (it == m_pendingSaves.end()) {
                it = m_pendingSaves.emplace(job.noteId, PendingSave{}).first;
                it->second.job = std::move(job);
                m_tasks.push_back(Task{it->first, false, {}, {}, {}, {}});
            } else {
                // The newest state wins; the file the older save still had to clean up stays to clean up.
                const QString previous = it->second.job.previousPath;
                it->second.job = std::move(job);
                if (!previous.isEmpty())
                    it->second.job.previousPath = previous;
            }
            if (done)
                it->second.waiters.push_back(std::move(done));
            m_wake.notify_all();
            return;
        }
    }
    if (done)
        done({});
}

void NoteWriteQueue::remove(const QString& noteId, RemoveWork work, Done done)
{
    {
        std::lock_guard lock(m_mutex);
        m_removed.insert(noteId);
        Task task{noteId, true, std::move(work), {}, {}, {}};
        auto it = m_pendingSaves.find(noteId);
        if (it != m_pendingSaves.end()) {
            task.droppedSave = std::move(it->second.job);
            task.droppedWaiters = std::move(it->second.waiters);
            m_pendingSaves.erase(it);
            std::erase_if(m_tasks,
                          [&](const Task& other) { return !other.isRemoval && other.noteId == noteId; });
        }
        if (done)
            task.waiters.push_back(std::move(done));
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_all();
}

void NoteWriteQueue::reviveAfterFailedRemoval(Task& removal)
{
    m_removed.erase(removal.noteId);
    if (!removal.droppedSave)
        return;
    // Saves asked for after the removal were dropped as well, so the dropped one is the newest state.
    auto it = m_pendingSaves.emplace(removal.noteId, PendingSave{}).first;
    it->second.job = std::move(*removal.droppedSave);
    it->second.waiters = std::move(removal.droppedWaiters);
    m_tasks.push_front(Task{removal.noteId, false, {}, {}, {}, {}});
}

void NoteWriteQueue::waitForIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_tasks.empty() && !m_busy; });
}

Result<void> NoteWriteQueue::write(const WriteJob& job)
{
    const QString folder = QFileInfo(job.targetPath).absolutePath();
    if (!QDir().mkpath(folder))
        return makeNoteStorageError(NoteStorageError::folderNotCreated, folder);
    UserDataFile file(job.targetPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(job.bytes) != job.bytes.size() || !file.commit())
        return makeNoteStorageError(NoteStorageError::writeFailed,
                                    QStringLiteral("%1: %2").arg(job.targetPath, file.errorString()));
    if (!job.previousPath.isEmpty() && job.previousPath != job.targetPath &&
        QFile::exists(job.previousPath)) {
        QFile previous(job.previousPath);
        if (!previous.remove())
            return makeNoteStorageError(
                NoteStorageError::removeFailed,
                QStringLiteral("%1: %2").arg(job.previousPath, previous.errorString()));
    }
    return {};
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
            auto it = m_pendingSaves.find(task.noteId);
            if (it == m_pendingSaves.end())
                continue;
            job = std::move(it->second.job);
            task.waiters = std::move(it->second.waiters);
            m_pendingSaves.erase(it);
        }
        m_busy = true;
        lock.unlock();
        const Result<void> result =
            task.isRemoval ? (task.removeWork ? task.removeWork() : Result<void>{}) : write(job);
        if (task.isRemoval) {
            lock.lock();
            if (!result)
                reviveAfterFailedRemoval(task);
            lock.unlock();
            // A save dropped for a removal that went through is answered as done: the note is gone.
            for (const Done& waiter : task.droppedWaiters)
                waiter({});
        }
        for (const Done& waiter : task.waiters)
            waiter(result);
        lock.lock();
        m_busy = false;
        if (m_tasks.empty())
            m_idle.notify_all();
    }
}
