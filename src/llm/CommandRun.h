#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <stop_token>

class QProcess;

// One run of a command-line program on the calling worker thread: standard input written in full and closed,
// both outputs read as they come and decoded as UTF-8 across reads (a character split between two reads is
// kept whole), everything left read after the program exits, an optional time limit measured on the shared
// Scheduler and a stop token. Blocks: never call it on the main thread.
class CommandRun
{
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

    CommandRun(QString program, QStringList arguments, QProcessEnvironment environment);

    void setStandardInput(QByteArray input) { m_input = std::move(input); }
    // Seconds on the Scheduler; 0 means no limit.
    void setTimeLimit(double seconds) { m_timeLimit = seconds; }
    void setStopToken(std::stop_token token) { m_stop = std::move(token); }
    // Milliseconds at least between two reads of the output while the program runs: a program that writes a
    // few bytes at a time is read in batches, so each batch costs one pass instead of one per write.
    void setReadInterval(int ms) { m_readIntervalMs = ms; }
    void onStandardOutput(ChunkHandler handler) { m_onOutput = std::move(handler); }
    void onStandardError(ChunkHandler handler) { m_onError = std::move(handler); }

    Result run();

    // Children end with Talvo, also when Talvo dies: the kernel sends them SIGTERM when the thread that
    // started them ends.
    static void endWithParent(QProcess& process);
    // Asks a program to stop, then kills it when it has not after `graceMs`.
    static void stop(QProcess& process, int graceMs = 5000);

private:
    QString m_program;
    QStringList m_arguments;
    QProcessEnvironment m_environment;
    QByteArray m_input;
    double m_timeLimit = 0;
    int m_readIntervalMs = 0;
    std::stop_token m_stop;
    ChunkHandler m_onOutput;
    ChunkHandler m_onError;
};
