#pragma once

#include <QObject>

// Tells when the computer is about to sleep and when it woke up, from logind's PrepareForSleep signal on the
// system bus. Without a system bus (containers, CI) it stays silent.
class SleepWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SleepWatcher(QObject* parent = nullptr);
    bool isWatching() const { return m_watching; }

Q_SIGNALS:
    void willSleep();
    void didWake();

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);

private:
    bool m_watching = false;
};
