#pragma once

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QProcessEnvironment>
#include <QPromise>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "scheduler/Scheduler.h"

class QProcess;

// One run of a command-line program, driven by the main thread's event loop: standard input written in full
// and closed, both outputs handed on as they come and decoded as UTF-8 across reads (a character split
// between two reads is kept whole), an optional time limit measured on the shared Scheduler and a stop token.
// Nothing waits: start() answers through a future, and the run deletes itself once it has answered.
//
// The run belongs to `owner`: when the owner goes first, the program is ended (a short grace, then killed)
// and reaped, and the future is cancelled.
class CommandRun : public QObject
{
    Q_OBJECT

public:
    struct Result
    {
        enum class Ending
        {
            Exited,
            FailedToStart,
            TimedOut,
            Cancelled
        };

        Ending ending = Ending::FailedToStart;
        int exitCode = -1; // for a program ended by a signal: -1
        QString standardOutput;
        QString standardError;
        QString errorString; // why it did not start

        bool succeeded() const { return ending == Ending::Exited && exitCode == 0; }
    };

    using ChunkHandler = std::function<void(const QString& chunk)>;

    // Milliseconds a program gets to end on SIGTERM before it is killed.
    static constexpr int stopGraceMs = 5000;
    // The same when its owner goes (at quit): short, so quitting never waits long.
    static constexpr int teardownGraceMs = 1000;

    CommandRun(QString program, QStringList arguments, QProcessEnvironment environment, QObject* owner);
    ~CommandRun() override;

    void setStandardInput(QByteArray input) { m_input = std::move(input); }
    // Seconds on the Scheduler; 0 means no limit.
    void setTimeLimit(double seconds) { m_timeLimit = seconds; }
    // A stop requested on any thread ends the run as Cancelled.
    void setStopToken(std::stop_token token) { m_stop = std::move(token); }
    void onStandardOutput(ChunkHandler handler) { m_onOutput = std::move(handler); }
    void onStandardError(ChunkHandler handler) { m_onError = std::move(handler); }

    QFuture<Result> start();
    // Ends the run as Cancelled: SIGTERM, then SIGKILL after stopGraceMs. Main thread.
    void cancel();
    bool isRunning() const;

    // Children end with Talvo, also when Talvo dies: the kernel sends them SIGTERM.
    static void endWithParent(QProcess& process);
    // Ends a program now: SIGTERM, at most `graceMs` for it to go, then SIGKILL, and reaps it. Only for
    // teardown, where no event loop runs any more; it waits on the child alone.
    static void endNow(QProcess& process, int graceMs);

private:
    void readOutput();
    void readErrors();
    void stopWith(Result::Ending ending);
    void finish();

    QString m_program;
    QStringList m_arguments;
    QProcessEnvironment m_environment;
    QByteArray m_input;
    double m_timeLimit = 0;
    std::stop_token m_stop;
    std::unique_ptr<std::stop_callback<std::function<void()>>> m_stopCallback;
    ChunkHandler m_onOutput;
    ChunkHandler m_onError;

    QProcess* m_process = nullptr;
    QPromise<Result> m_promise;
    Result m_result;
    std::optional<Result::Ending> m_stopping;
    Scheduler::TimerId m_deadline = 0;
    Scheduler::TimerId m_killTimer = 0;
    QStringDecoder m_outputDecoder{QStringDecoder::Utf8};
    QStringDecoder m_errorDecoder{QStringDecoder::Utf8};
    bool m_finished = false;
};
