#include "chat/ChatFileWriter.h"

#include "chat/ChatStorage.h"

ChatFileWriter::ChatFileWriter()
    : m_thread([this] { run(); })
{}

ChatFileWriter::~ChatFileWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

ChatFileWriter& ChatFileWriter::shared()
{
    static ChatFileWriter writer;
    return writer;
}

std::future<Result<void>> ChatFileWriter::enqueue(Job job)
{
    std::promise<Result<void>> promise;
    std::future<Result<void>> future = promise.get_future();
    {
        std::lock_guard lock(m_mutex);
        const QString id = job.data.id;
        auto it = m_pending.find(id);
        if (it == m_pending.end()) {
            it = m_pending.emplace(id, Pending{std::move(job), {}}).first;
            m_order.push_back(id);
        } else {
            // Newest state wins; what the older job still had to clean up stays to do.
            const QString stale = it->second.job.staleFile;
            const bool keepDamaged = it->second.job.keepDamagedFile;
            it->second.job = std::move(job);
            if (it->second.job.staleFile.isEmpty())
                it->second.job.staleFile = stale;
            it->second.job.keepDamagedFile = it->second.job.keepDamagedFile || keepDamaged;
        }
        it->second.waiters.push_back(std::move(promise));
    }
    m_wake.notify_all();
    return future;
}

void ChatFileWriter::forget(const QString& chatId)
{
    std::unique_lock lock(m_mutex);
    auto it = m_pending.find(chatId);
    if (it != m_pending.end()) {
        for (auto& waiter : it->second.waiters)
            waiter.set_value({});
        m_pending.erase(it);
        std::erase(m_order, chatId);
    }
    m_done.wait(lock, [&] { return m_busyId != chatId; });
}

void ChatFileWriter::waitForChat(const QString& chatId)
{
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return m_busyId != chatId && !m_pending.contains(chatId); });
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
        if (m_order.empty() && m_stop)
            return;
        const QString id = m_order.front();
        m_order.pop_front();
        Pending pending = std::move(m_pending.at(id));
        m_pending.erase(id);
        m_busyId = id;
        lock.unlock();

        const Result<void> result =
            ChatStorage::writeChatFile(pending.job.data, pending.job.staleFile, pending.job.keepDamagedFile);

        lock.lock();
        m_busyId.clear();
        for (auto& waiter : pending.waiters)
            waiter.set_value(result);
        m_done.notify_all();
    }
}
