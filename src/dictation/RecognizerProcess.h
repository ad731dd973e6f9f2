#pragma once

#include "scheduler/Scheduler.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QProcess;

// One run of the command-line recogniser: standard output and error read together as they come (so a
// talkative child never blocks on a full pipe), a time limit after which it is killed, and an end with
// its owner.
class RecognizerProcess : public QObject
{
    Q_OBJECT

public:
    struct Outcome
    {
        bool launched = false;
        QString launchError;
        int exitCode = 0;
        bool crashed = false;
        bool timedOut = false;
        QByteArray output; // the first maxKeptOutput bytes
    };
    using Done = std::function<void(const Outcome&)>;

    static constexpr qsizetype maxKeptOutput = 64 * 1024;

    // Starts `program`; `done` is called once, on the owner's thread, unless the owner goes first.
    static void start(QObject* owner, const QString& program, const QStringList& arguments,
                      const QString& workingDirectory, double timeLimitSeconds, Done done);

    ~RecognizerProcess() override;

private:
    RecognizerProcess(QObject* owner, Done done);
    void keep(const QByteArray& chunk);
    void complete();

    QProcess* m_process = nullptr;
    Outcome m_outcome;
    Done m_done;
    Scheduler::TimerId m_limit = 0;
    bool m_finished = false;
};
