/*
 * Runs one child program and answers through a future with its output, exit code and how it ended.
 * start() connects the process, the time limit and the stop token; a time limit, a stop request or
 * cancel() goes through stopWith(), and an exit or a failed start leads to finish(). finish()
 * answers once and then deletes the object, so an instance must live on the heap and serves a
 * single run.
 */
#include "CommandRun.h"

#include "process/ChildLifetime.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

CommandRun::CommandRun(QString program, QStringList arguments, QProcessEnvironment environment,
                       QObject* owner)
    : QObject(owner)
    , m_program(std::move(program))
    , m_arguments(std::move(arguments))
    , m_environment(std::move(environment))
{}

CommandRun::~CommandRun()
{
    // Goes first: resetting waits for a callback running on another thread, so none can post to
    // this object later.
    m_stopCallback.reset();
    if (m_deadline)
        Scheduler::shared().cancel(m_deadline);
    if (m_killTimer)
        Scheduler::shared().cancel(m_killTimer);
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // The wait in endNow() can emit finished, which must not reach finish() during
        // destruction.
        m_process->disconnect(this);
        endNow(*m_process, teardownGraceMs);
    }
    // An unanswered promise is cancelled as it goes, and with it every continuation.
}

void CommandRun::endWithParent(QProcess& process)
{
    ChildLifetime::endWithThisProcess(process);
}

void CommandRun::endNow(QProcess& process, int graceMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // Blocks the calling thread for up to graceMs, then up to one more second after the kill.
    if (!process.waitForFinished(graceMs)) {
        process.kill();
        process.waitForFinished(1000);
    }
}

bool CommandRun::isRunning() const
{
    // Stays true during the grace period after a stop, until finish() has run.
    return m_process && !m_finished;
}

QFuture<CommandRun::Result> CommandRun::start()
{
    Q_ASSERT(QThread::currentThread() == thread());
    m_promise.start();
    QFuture<Result> future = m_promise.future();
    m_process = new QProcess(this);
    m_process->setProgram(m_program);
    m_process->setArguments(m_arguments);
    m_process->setProcessEnvironment(m_environment);
    // Without input the child reads end of file at once instead of waiting for data.
    if (m_input.isEmpty())
        m_process->setStandardInputFile(QProcess::nullDevice());
    endWithParent(*m_process);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &CommandRun::readOutput);
    connect(m_process, &QProcess::readyReadStandardError, this, &CommandRun::readErrors);
    connect(m_process, &QProcess::started, this, [this] {
        if (!m_input.isEmpty()) {
            m_process->write(m_input);
            m_process->closeWriteChannel();
        }
    });
    connect(m_process, &QProcess::finished, this, [this] { finish(); });
    // A failed start is the one error not followed by finished; after a crash that signal still
    // comes.
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        m_result.ending = Result::Ending::FailedToStart;
        m_result.errorString = m_process->errorString();
        finish();
    });
    if (m_timeLimit > 0)
        m_deadline = Scheduler::shared().after(m_timeLimit, this, [this] {
            m_deadline = 0;
            stopWith(Result::Ending::TimedOut);
        });
    // If the stop was already requested, the callback runs right here; queuing it delays
    // stopWith() until the process has been started.
    if (m_stop.stop_possible()) {
        // The request may come from any thread; the run is stopped on its own.
        m_stopCallback = std::make_unique<std::stop_callback<std::function<void()>>>(
            m_stop, std::function<void()>([this] {
                QMetaObject::invokeMethod(
                    this, [this] { stopWith(Result::Ending::Cancelled); }, Qt::QueuedConnection);
            }));
    }
    // Set before start(), which may report a failure directly and would otherwise have its ending
    // overwritten.
    m_result.ending = Result::Ending::Exited;
    m_process->start(m_input.isEmpty() ? QIODevice::ReadOnly : QIODevice::ReadWrite);
    return future;
}

void CommandRun::cancel()
{
    stopWith(Result::Ending::Cancelled);
}

void CommandRun::readOutput()
{
    const QByteArray bytes = m_process->readAllStandardOutput();
    if (bytes.isEmpty())
        return;
    const QString chunk = m_outputDecoder.decode(bytes);
    m_result.standardOutput += chunk;
    // Once a stop is under way, text still goes into the result but no longer to the callback.
    if (m_onOutput && !chunk.isEmpty() && !m_stopping)
        m_onOutput(chunk);
}

void CommandRun::readErrors()
{
    const QByteArray bytes = m_process->readAllStandardError();
    if (bytes.isEmpty())
        return;
    const QString chunk = m_errorDecoder.decode(bytes);
    m_result.standardError += chunk;
    if (m_onError && !chunk.isEmpty() && !m_stopping)
        m_onError(chunk);
}

void CommandRun::stopWith(Result::Ending ending)
{
    // The first reason wins: a cancel() during the grace period of a timeout leaves TimedOut.
    // Before start() a stop does nothing.
    if (m_finished || m_stopping || !m_process)
        return;
    m_stopping = ending;
    if (m_process->state() == QProcess::NotRunning) {
        finish();
        return;
    }
    m_process->terminate();
    // A program that ignores the request is killed after the grace period.
    m_killTimer = Scheduler::shared().after(stopGraceMs / 1000.0, this, [this] {
        m_killTimer = 0;
        if (m_process->state() != QProcess::NotRunning)
            m_process->kill();
    });
}

void CommandRun::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_stopCallback.reset();
    if (m_deadline)
        Scheduler::shared().cancel(std::exchange(m_deadline, 0));
    if (m_killTimer)
        Scheduler::shared().cancel(std::exchange(m_killTimer, 0));
    if (m_result.ending != Result::Ending::FailedToStart) {
        // What the program wrote just before it ended is still in the pipes.
        readOutput();
        readErrors();
        // The stop reason replaces Exited even if the program ended by itself with code 0 during
        // the grace period.
        if (m_stopping)
            m_result.ending = *m_stopping;
        // A crash or a kill gives -1, since exitCode() is only valid after a normal exit.
        m_result.exitCode = m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    }
    m_promise.addResult(m_result);
    m_promise.finish();
    // Deferred because finish() may be running inside a signal of m_process, which this object
    // owns.
    deleteLater();
}
