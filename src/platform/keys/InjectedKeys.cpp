/*
 * Remembers noted key events until a matching consume takes each one out or it grows too old, with
 * one mutex guarding the list.
 */
#include "keys/InjectedKeys.h"

#include <QElapsedTimer>

namespace {
qint64 monotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}
} // namespace

void InjectedKeys::note(int keycode, bool press)
{
    QMutexLocker lock(&m_mutex);
    const qint64 now = monotonicMs();
    dropExpired(now);
    m_pending.append({keycode, press, now});
}

bool InjectedKeys::consume(int keycode, bool press)
{
    QMutexLocker lock(&m_mutex);
    dropExpired(monotonicMs());
    // Oldest first and one entry per call, so a press noted twice answers two consumes.
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (m_pending[i].keycode == keycode && m_pending[i].press == press) {
            m_pending.removeAt(i);
            return true;
        }
    }
    return false;
}

int InjectedKeys::pendingCount() const
{
    QMutexLocker lock(&m_mutex);
    // Expired entries still count until the next note or consume.
    return int(m_pending.size());
}

// Callers already hold m_mutex.
void InjectedKeys::dropExpired(qint64 nowMs)
{
    m_pending.removeIf([nowMs](const Pending& p) { return nowMs - p.notedAtMs > kExpiryMs; });
}
