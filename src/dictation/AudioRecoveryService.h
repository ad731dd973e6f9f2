#pragma once

#include "scheduler/Scheduler.h"

#include <QList>
#include <QObject>

#include <functional>

class AudioEngineService;

// Restarts a failed audio engine in three timed attempts (0.5, 1.0 and 2.0 s apart). While it runs, the
// engine's own retries stand aside, so one engine is never rebuilt by two runs at once.
class AudioRecoveryService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRecoveryInProgress READ isRecoveryInProgress NOTIFY isRecoveryInProgressChanged)

public:
    explicit AudioRecoveryService(AudioEngineService& engine, QObject* parent = nullptr);

    bool isRecoveryInProgress() const { return m_inProgress; }
    // Setting it false cancels the run: the next scheduled attempt does nothing.
    void setRecoveryInProgress(bool inProgress);

    void startRecovery();
    void attemptRecovery(int attempt);

    QList<double> retryDelays{0.5, 1.0, 2.0};
    std::function<void()> onRecoveryStarted;
    std::function<void()> onRecoverySucceeded;
    std::function<void()> onRecoveryFailed;

Q_SIGNALS:
    void isRecoveryInProgressChanged(bool inProgress);

private:
    AudioEngineService& m_engine;
    bool m_inProgress = false;
};
