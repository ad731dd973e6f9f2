#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QThread>
#include <QThreadPool>

// Threads of the language-model back ends. Their work blocks for long (a child process, a server start), and
// a load waits for its own task, so it gets a pool of its own rather than the small global one.
namespace BackgroundWork {

QThreadPool& pool();

inline bool isMainThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Waits for a future. On a worker the thread blocks; on the main thread (where the answer itself is made) it
// keeps handling events meanwhile.
template <typename T>
T await(QFuture<T> future)
{
    if (isMainThread() && !future.isFinished()) {
        QEventLoop loop;
        QFutureWatcher<T> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        if (!future.isFinished())
            loop.exec();
    }
    future.waitForFinished();
    if constexpr (!std::is_void_v<T>)
        return future.result();
}

} // namespace BackgroundWork
