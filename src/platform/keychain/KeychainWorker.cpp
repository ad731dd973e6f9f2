#include "keychain/KeychainWorker.h"

#include <QThread>

#include <deque>
#include <memory>
#include <mutex>

struct KeychainWorker::Queue
{
    std::mutex mutex;
    std::deque<Call> calls;
    // Cleared as the worker goes: answers arriving later have no one to go to.
    KeychainWorker* owner = nullptr;
    bool working = false;
    std::unique_ptr<QThread> thread;
};

KeychainWorker::KeychainWorker(QObject* parent)
    : QObject(parent)
    , m_queue(std::make_shared<Queue>())
{
    m_queue->owner = this;
}

KeychainWorker::~KeychainWorker()
{
    std::lock_guard lock(m_queue->mutex);
    m_queue->owner = nullptr;
    m_queue->calls.clear();
    // A thread done with its calls is joined (it has let go of the lock and only returns); one still in a
    // call, waiting for the keyring's question, is left to end on its own.
    if (m_queue->thread && !m_queue->working)
        m_queue->thread->wait();
    else
        (void)m_queue->thread.release();
}

void KeychainWorker::run(Call call)
{
    std::lock_guard lock(m_queue->mutex);
    m_queue->calls.push_back(std::move(call));
    if (m_queue->working)
        return;
    // One thread while there are calls to make; it ends when the queue is empty, so none is left idle.
    if (m_queue->thread)
        m_queue->thread->wait();
    m_queue->working = true;
    m_queue->thread.reset(QThread::create(&KeychainWorker::work, m_queue));
    m_queue->thread->start();
}

void KeychainWorker::work(std::shared_ptr<Queue> queue)
{
    std::unique_lock lock(queue->mutex);
    while (!queue->calls.empty()) {
        Call call = std::move(queue->calls.front());
        queue->calls.pop_front();
        lock.unlock();
        Answer answer = call();
        lock.lock();
        // Posted while the owner cannot go (it clears itself under the same lock); an answer posted to an
        // owner that goes before it runs is dropped with the owner's events.
        if (queue->owner && answer)
            QMetaObject::invokeMethod(queue->owner, std::move(answer), Qt::QueuedConnection);
    }
    queue->working = false;
}
