#include "CommandRun.h"

#include "ScheduledWait.h"
#include "process/ChildLifetime.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStringDecoder>
#include <QThread>

#include <memory>

#include <signal.h>

CommandRun::CommandRun(QString program, QStringList arguments, QProcessEnvironment environment)
    : m_program(std::move(program))
    , m_arguments(std::move(arguments))
    , m_environment(std::move(environment))
{}

void CommandRun::endWithParent(QProcess& process)
{
    ChildLifetime::endWithThisProcess(process);
}

void CommandRun::stop(QProcess& process, int graceMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(graceMs)) {
        process.kill();
        process.waitForFinished(1000);
    }
}

CommandRun::Result CommandRun::run()
{
    Result result;
    QProcess process;
    process.setProgram(m_program);
    process.setArguments(m_arguments);
    process.setProcessEnvironment(m_environment);
    if (m_input.isEmpty())
        process.setStandardInputFile(QProcess::nullDevice());
    endWithParent(process);
    process.start(m_input.isEmpty() ? QIODevice::ReadOnly : QIODevice::ReadWrite);
    if (!process.waitForStarted(-1)) {
        result.ending = Result::Ending::FailedToStart;
        result.errorString = process.errorString();
        return result;
    }
    if (!m_input.isEmpty()) {
        process.write(m_input);
        process.closeWriteChannel();
    }

    std::unique_ptr<ScheduledWait> deadline;
    if (m_timeLimit > 0)
        deadline = std::make_unique<ScheduledWait>(m_timeLimit);

    QStringDecoder outputDecoder(QStringDecoder::Utf8);
    QStringDecoder errorDecoder(QStringDecoder::Utf8);
    const auto drain = [&] {
        const QByteArray out = process.readAllStandardOutput();
        if (!out.isEmpty()) {
            const QString chunk = outputDecoder.decode(out);
            result.standardOutput += chunk;
            if (m_onOutput && !chunk.isEmpty())
                m_onOutput(chunk);
        }
        const QByteArray err = process.readAllStandardError();
        if (!err.isEmpty()) {
            const QString chunk = errorDecoder.decode(err);
            result.standardError += chunk;
            if (m_onError && !chunk.isEmpty())
                m_onError(chunk);
        }
    };

    result.ending = Result::Ending::Exited;
    QElapsedTimer sinceRead;
    while (process.state() != QProcess::NotRunning) {
        if (m_readIntervalMs > 0 && sinceRead.isValid()) {
            const qint64 rest = m_readIntervalMs - sinceRead.elapsed();
            if (rest > 0)
                QThread::msleep(static_cast<unsigned long>(rest));
        }
        process.waitForReadyRead(100);
        drain();
        sinceRead.start();
        if (m_stop.stop_requested()) {
            result.ending = Result::Ending::Cancelled;
            break;
        }
        if (deadline && deadline->expired()) {
            result.ending = Result::Ending::TimedOut;
            break;
        }
    }
    if (result.ending != Result::Ending::Exited)
        stop(process);
    process.waitForFinished(-1);
    // What the program wrote just before it ended is still in the pipes.
    drain();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}
