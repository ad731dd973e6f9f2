/*
 * Runs one recogniser process without blocking and hands its outcome to a callback. start creates
 * an object that looks after itself: exit, failed launch or an empty program leads to complete,
 * which reports once and schedules deletion. If the owner is destroyed first, the child is killed
 * and the callback is not called.
 */
#include "dictation/RecognizerProcess.h"

#include "process/ChildLifetime.h"

#include <QProcess>

RecognizerProcess::RecognizerProcess(QObject* owner, Done done)
    : QObject(owner)
    , m_process(new QProcess(this))
    , m_done(std::move(done))
{}

RecognizerProcess::~RecognizerProcess()
{
    if (m_process->state() != QProcess::NotRunning) {
        // Otherwise the finished signal, sent while waiting below, would run complete on an object
        // being destroyed.
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(2000);
    }
}

void RecognizerProcess::start(QObject* owner, const QString& program, const QStringList& arguments,
                              const QString& workingDirectory, double timeLimitSeconds, Done done)
{
    auto* run = new RecognizerProcess(owner, std::move(done));
    QProcess* process = run->m_process;
    process->setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDirectory.isEmpty())
        process->setWorkingDirectory(workingDirectory);

    connect(process, &QProcess::readyReadStandardOutput, run,
            [run] { run->keep(run->m_process->readAllStandardOutput()); });
    connect(process, &QProcess::finished, run, [run](int exitCode, QProcess::ExitStatus status) {
        // Takes output still unread at exit, before the outcome is handed over.
        run->keep(run->m_process->readAllStandardOutput());
        run->m_outcome.launched = true;
        run->m_outcome.exitCode = exitCode;
        run->m_outcome.crashed = status == QProcess::CrashExit;
        run->complete();
    });
    connect(process, &QProcess::errorOccurred, run, [run](QProcess::ProcessError error) {
        // Only a failed start comes without a finished signal; after a crash the handler above
        // completes the run.
        if (error != QProcess::FailedToStart)
            return;
        run->m_outcome.launchError = run->m_process->errorString();
        run->complete();
    });
    if (program.isEmpty()) {
        run->m_outcome.launchError = tr("No speech recogniser was found");
        // Here the callback runs before start returns.
        run->complete();
        return;
    }
    run->m_limit = Scheduler::shared().after(timeLimitSeconds, run, [run] {
        // Only marks and kills; the finished signal then completes the run.
        run->m_outcome.timedOut = true;
        run->m_process->kill();
    });
    ChildLifetime::endWithThisProcess(*process);
    process->start(program, arguments, QIODevice::ReadOnly);
}

void RecognizerProcess::keep(const QByteArray& chunk)
{
    // With a limit of 100 bytes and 90 kept, a chunk of 30 adds its first 10; later chunks are
    // read but dropped.
    if (m_outcome.output.size() < maxKeptOutput)
        m_outcome.output.append(chunk.left(maxKeptOutput - m_outcome.output.size()));
}

void RecognizerProcess::complete()
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_limit != 0)
        Scheduler::shared().cancel(m_limit);
    // Deletion waits for the event loop, so m_outcome outlives the callback.
    deleteLater();
    m_done(m_outcome);
}
