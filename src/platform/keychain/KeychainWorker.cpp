#include "keychain/KeychainWorker.h"

#include <QCoreApplication>

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

struct KeychainWorker::Queue
{
    std::mutex mutex;
    std::deque<Call> calls;
    // Cleared as the worker goes: answers arriving later have no one to go to.
    KeychainWorker* owner = nullptr;
    bool working = false;
    // Set as the application's main loop ends.
    bool quitting = false;
    std::thread thread;
};

KeychainWorker::KeychainWorker(QObject* parent)
    : QObject(parent)
    , m_queue(std::make_shared<Queue>())
{
    m_queue->owner = this;
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [queue = m_queue] {
            std::lock_guard lock(queue->mutex);
            queue->quitting = true;
        });
}

KeychainWorker::~KeychainWorker()
{
    std::unique_lock lock(m_queue->mutex);
    m_queue->owner = nullptr;
    if (m_queue->quitting && m_queue->working) {
        // A call still running may be waiting for the keyring's question, which the person may never
        // answer: it is left to end on its own, and nothing is made after it.
        m_queue->calls.clear();
        m_queue->thread.detach();
        return;
    }
    // Otherwise the calls handed over are made (they keep no state of this object): a sign-out's deletions
    // are not lost to an object that goes before its thread is done.
    lock.unlock();
    if (m_queue->thread.joinable())
        m_queue->thread.join();
}

void KeychainWorker::run(Call call)
{
    std::lock_guard lock(m_queue->mutex);
    m_queue->calls.push_back(std::move(call));
    if (m_queue->working)
        return;
    // One thread while there are calls to make; it ends when the queue is empty, so none is left idle.
    if (m_queue->thread.joinable())
        m_queue->thread.join();
    m_queue->working = true;
    m_queue->thread = std::thread(&KeychainWorker::work, m_queue);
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
