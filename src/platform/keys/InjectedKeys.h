#pragma once

#include <QList>
#include <QMutex>

// The key events that Talvo itself is sending into the X server, so the global key listener can tell them
// from the user's. The injector notes each event before it sends it; the listener consumes the first
// matching note when the event comes back. Notes that never come back expire.
// X server key codes; thread-safe (the listener runs on its own thread). One record serves the injector and
// the listener of a process.
class InjectedKeys
{
public:
    void note(int keycode, bool press);
    // True (and the note removed) when this event is one we injected.
    bool consume(int keycode, bool press);
    int pendingCount() const;

    static constexpr qint64 kExpiryMs = 2000;

private:
    struct Pending
    {
        int keycode;
        bool press;
        qint64 notedAtMs;
    };
    void dropExpired(qint64 nowMs);

    mutable QMutex m_mutex;
    QList<Pending> m_pending;
};
