#pragma once

#include <QObject>

class QSocketNotifier;

// Quits the application cleanly (through the event loop, so every shutdown handler runs) when the process
// receives SIGTERM, SIGINT or SIGHUP, as it does when the session ends. A signal after the main loop has
// ended (while quitting waits for work to finish) ends that wait.
class QuitOnSignal : public QObject
{
    Q_OBJECT

public:
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;

private:
    QSocketNotifier* m_notifier = nullptr;
    bool m_mainLoopEnded = false;
};
