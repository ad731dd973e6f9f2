#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>

#include <memory>
#include <type_traits>

// Continuations of futures for objects of the main thread. `Async::then(future, context, fn)` runs `fn` with
// the result on the context's thread, always on a later turn of its event loop (never inside the caller), and
// answers with fn's result; a continuation that returns a future answers once that future has. When the
// context goes first, or the future is cancelled, `fn` never runs and the answer is cancelled: nothing runs
// on an object that is gone, and a promise given up at teardown asks nothing of anyone.
namespace Async {

namespace Detail {

template <typename T, typename Fn>
struct Call
{
    using type = std::invoke_result_t<Fn, const T&>;
};
template <typename Fn>
struct Call<void, Fn>
{
    using type = std::invoke_result_t<Fn>;
};

template <typename R>
struct Flat
{
    using type = R;
};
template <typename U>
struct Flat<QFuture<U>>
{
    using type = U;
};

template <typename R>
inline constexpr bool isFuture = false;
template <typename U>
inline constexpr bool isFuture<QFuture<U>> = true;

template <typename U>
void giveUp(QPromise<U>& promise)
{
    QFuture<U> future = promise.future();
    future.cancel();
    promise.finish();
}

} // namespace Detail

template <typename T, typename Fn>
auto then(QFuture<T> future, QObject* context, Fn fn)
    -> QFuture<typename Detail::Flat<typename Detail::Call<T, Fn>::type>::type>
{
    using R = typename Detail::Call<T, Fn>::type;
    using U = typename Detail::Flat<R>::type;
    auto promise = std::make_shared<QPromise<U>>();
    promise->start();
    QFuture<U> answer = promise->future();
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, context, promise, fn = std::move(fn)]() mutable {
                         watcher->deleteLater();
                         const QFuture<T> done = watcher->future();
                         bool hasResult = !done.isCanceled();
                         if constexpr (!std::is_void_v<T>)
                             hasResult = hasResult && done.resultCount() > 0;
                         if (!hasResult) {
                             Detail::giveUp(*promise);
                             return;
                         }
                         const auto call = [&]() -> R {
                             if constexpr (std::is_void_v<T>)
                                 return fn();
                             else
                                 return fn(done.result());
                         };
                         if constexpr (Detail::isFuture<R>) {
                             then(call(), context, [promise](auto&&... value) {
                                 if constexpr (sizeof...(value) > 0)
                                     promise->addResult(value...);
                                 promise->finish();
                             });
                         } else if constexpr (std::is_void_v<R>) {
                             call();
                             promise->finish();
                         } else {
                             promise->addResult(call());
                             promise->finish();
                         }
                     });
    watcher->setFuture(future);
    return answer;
}

} // namespace Async
