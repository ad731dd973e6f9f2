#pragma once

#include <QObject>
#include <QStringList>

struct pa_context;
struct pa_threaded_mainloop;

// Follows the sound server's microphones through its own change events (PulseAudio's subscription, which
// PipeWire's pulse server serves too), so nothing has to ask on a timer. It runs libpulse's loop on a thread
// of its own and reports on the thread it lives on.
class PulseSourceWatcher : public QObject
{
    Q_OBJECT

public:
    explicit PulseSourceWatcher(QObject* parent = nullptr);
    ~PulseSourceWatcher() override;

    // Begins connecting; the outcome arrives as sourcesChanged() or unavailable(). False when libpulse
    // could not even begin.
    bool start();

Q_SIGNALS:
    // The capture sources' names (monitors of outputs left out), the default one first when it is one of
    // them; sent once after connecting and after each addition, removal or change of the default.
    void sourcesChanged(const QStringList& sources);
    // No sound server, or the connection to it ended.
    void unavailable();

private:
    static void onState(pa_context* context, void* self);
    void query();
    void report(const QStringList& sources);

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    // Touched only on libpulse's thread.
    QString m_defaultSource;
    QStringList m_collecting;
};
