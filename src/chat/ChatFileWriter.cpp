/*
 * Saves chat snapshots on a single background thread, merging saves of the same chat that are
 * still waiting. `enqueue` stores the newest job per chat in `m_pending` and its turn in
 * `m_order`; `run` takes one id at a time, writes it without holding the lock, then settles the
 * futures. A failed job stays in `m_failed` until a later save absorbs it, `retryFailed` queues it
 * again or `forget` drops it. `m_mutex` guards this shared state, and an id must be in `m_order`
 * exactly when it is in `m_pending`.
 */
#include "chat/ChatFileWriter.h"

#include "chat/ChatStorage.h"
#include "log/Log.h"

TALVO_LOGGING_CATEGORY(lcChatFileWriter, "ChatFileWriter")

ChatFileWriter::ChatFileWriter() = default;

// The flag is set under the lock so the worker cannot miss the wake-up between testing its
// condition and going to sleep. Jobs still queued are written before `join` returns.
ChatFileWriter::~ChatFileWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

// The caller must hold `m_mutex`; that keeps two callers from both finding no thread and starting
// one each.
void ChatFileWriter::startThreadLocked()
{
    // With the first job: a thread made with the application would cost every start, most of which write
    // no chat before the window is up.
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
}

// Moves the failed jobs back into the queue and blocks until the whole queue is empty, including
// saves that were not retries. An id already waiting is skipped, so an older snapshot cannot
// replace a newer one.
void ChatFileWriter::retryFailed()
{
    {
        std::lock_guard lock(m_mutex);
        for (auto& [id, job] : m_failed) {
            if (!m_pending.contains(id)) {
                m_pending.emplace(id, Pending{std::move(job), {}});
                m_order.push_back(id);
            }
        }
        m_failed.clear();
        if (!m_pending.empty())
            startThreadLocked();
    }
    m_wake.notify_all();
    waitForIdle();
}

ChatFileWriter& ChatFileWriter::shared()
{
    static ChatFileWriter writer;
    return writer;
}

// `run` calls the handler on the writer thread, without the lock but with the chat still marked
// busy. A handler that called `waitForIdle`, `retryFailed` or `forget` for that chat would wait
// for itself forever.
void ChatFileWriter::setFailureHandler(FailureHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_onFailure = std::move(handler);
}

std::vector<QString> ChatFileWriter::failedChats()
{
    std::lock_guard lock(m_mutex);
    std::vector<QString> ids;
    for (const auto& entry : m_failed)
        ids.push_back(entry.first);
    return ids;
}

// A snapshot that failed to be written still has its clean-up to do (a stale file, a damaged file to keep).
void ChatFileWriter::mergeFailed(const QString& id, Job& job)
{
    const auto failed = m_failed.find(id);
    if (failed == m_failed.end())
        return;
    if (job.staleFile.isEmpty())
        job.staleFile = failed->second.staleFile;
    job.keepDamagedFile = job.keepDamagedFile || failed->second.keepDamagedFile;
    m_failed.erase(failed);
}

// The future is settled when this snapshot, or a newer one that replaced it, has been tried. Three
// saves of one chat made while another chat is being written lead to one write and three futures
// with the same result.
std::future<Result<void>> ChatFileWriter::enqueue(Job job)
{
    std::promise<Result<void>> promise;
    std::future<Result<void>> future = promise.get_future();
    {
        std::lock_guard lock(m_mutex);
        const QString id = job.data.id;
        mergeFailed(id, job);
        auto it = m_pending.find(id);
        if (it == m_pending.end()) {
            it = m_pending.emplace(id, Pending{std::move(job), {}}).first;
            m_order.push_back(id);
        } else {
            // Newest state wins; what the older job still had to clean up stays to do.
            const QString stale = it->second.job.staleFile;
            // Both values must be read before the next assignment overwrites the old job. The chat
            // keeps its earlier place in `m_order`, and the older waiters stay in the entry.
            const bool keepDamaged = it->second.job.keepDamagedFile;
            it->second.job = std::move(job);
            if (it->second.job.staleFile.isEmpty())
                it->second.job.staleFile = stale;
            it->second.job.keepDamagedFile = it->second.job.keepDamagedFile || keepDamaged;
        }
        it->second.waiters.push_back(std::move(promise));
        startThreadLocked();
    }
    m_wake.notify_all();
    return future;
}

// Callers waiting on a dropped save receive success although nothing was written for them. A write
// already under way is not interrupted but waited for.
void ChatFileWriter::forget(const QString& chatId)
{
    std::unique_lock lock(m_mutex);
    auto it = m_pending.find(chatId);
    if (it != m_pending.end()) {
        for (auto& waiter : it->second.waiters)
            waiter.set_value({});
        m_pending.erase(it);
        // Must go together with the erase above: `run` looks the id up with `at()`, which throws
        // if the entry is gone.
        std::erase(m_order, chatId);
    }
    m_failed.erase(chatId);
    m_done.wait(lock, [&] { return m_busyId != chatId; });
}

// Returning says only that no write is queued or running; the write may have failed.
void ChatFileWriter::waitForChat(const QString& chatId)
{
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return m_busyId != chatId && !m_pending.contains(chatId); });
}

bool ChatFileWriter::isWriting(const QString& chatId)
{
    std::lock_guard lock(m_mutex);
    return m_busyId == chatId || m_pending.contains(chatId);
}

void ChatFileWriter::waitForIdle()
{
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return m_busyId.isEmpty() && m_pending.empty(); });
}

void ChatFileWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || !m_order.empty(); });
        // Stopping needs an empty queue as well, which is what lets the destructor finish the
        // remaining saves.
        if (m_order.empty() && m_stop)
            return;
        const QString id = m_order.front();
        m_order.pop_front();
        // The entry is removed before writing, so a save arriving meanwhile creates a new entry
        // and gets its own turn instead of changing the job in use.
        Pending pending = std::move(m_pending.at(id));
        m_pending.erase(id);
        m_busyId = id;
        lock.unlock();

        const Result<void> result =
            ChatStorage::writeChatFile(pending.job.data, pending.job.staleFile, pending.job.keepDamagedFile);

        FailureHandler onFailure;
        if (!result) {
            Log::warning(lcChatFileWriter(), QStringLiteral("Could not save the chat ") + id +
                                                 QStringLiteral(", its previous file is kept: ") +
                                                 result.error().message);
        }
        lock.lock();
        if (!result) {
            // Kept for the next save of this chat, unless a newer snapshot is already waiting.
            if (auto newer = m_pending.find(id); newer != m_pending.end()) {
                Job& waiting = newer->second.job;
                if (waiting.staleFile.isEmpty())
                    waiting.staleFile = pending.job.staleFile;
                waiting.keepDamagedFile = waiting.keepDamagedFile || pending.job.keepDamagedFile;
            } else {
                m_failed[id] = pending.job;
            }
            // Copied under the lock, so `setFailureHandler` can replace the handler while this
            // copy runs.
            onFailure = m_onFailure;
        } else {
            m_failed.erase(id);
        }
        // The failure is reported before anyone waiting on this save hears of it.
        if (onFailure) {
            lock.unlock();
            onFailure(id, result.error());
            lock.lock();
        }
        m_busyId.clear();
        for (auto& waiter : pending.waiters)
            waiter.set_value(result);
        // Wakes all waiters, because they wait for different chats or for the whole queue and each
        // must test its own condition.
        m_done.notify_all();
    }
}
