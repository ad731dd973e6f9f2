#pragma once

#include <QString>
#include <QStringList>

#include <functional>

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

// One connection to the sound server with libpulse's loop on a thread of its own. It ends in the order
// libpulse accepts from any state: the context is disconnected under the loop's lock while the loop still
// runs, then the loop is stopped and freed. (Qt 6.4's own connection drops its context without the lock
// while its loop runs, at the exit of the process, and libpulse aborts when an event comes in meanwhile.)
class PulseConnection
{
public:
    PulseConnection();
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Connects and waits until the server has answered; false without a server.
    bool connect(const char* clientName);

    pa_threaded_mainloop* loop() const { return m_loop; }
    pa_context* context() const { return m_context; }

    // Holds the loop's lock: libpulse may be called from other threads only while it is held.
    class Lock
    {
    public:
        explicit Lock(const PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_loop;
    };

    // With the lock held: waits for the operation to end and releases it; false when there was none.
    bool wait(pa_operation* operation) const;
    // Wakes whoever waits on the loop; called from libpulse's callbacks.
    static void wake(pa_threaded_mainloop* loop);

    // The default capture source's name, or empty.
    QString defaultSourceName() const;
    // The capture sources' names, monitors of outputs left out.
    QStringList sourceNames() const;
    QString sourceDescription(const QString& name) const;

private:
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
};
