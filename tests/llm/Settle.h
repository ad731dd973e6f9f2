#pragma once

#include <QFuture>
#include <QtTest>

// The result of a future answered on this thread's event loop, which runs until it has (at most `limitMs` of
// real time; a future that does not settle fails the test).
template <typename T>
T settle(QFuture<T> future, int limitMs = 30000)
{
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, limitMs) || future.isCanceled() ||
        future.resultCount() == 0) {
        QTest::qFail("the future did not answer", __FILE__, __LINE__);
        return T{};
    }
    return future.result();
}
