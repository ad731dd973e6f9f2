/*
 * Runs a PulseAudio process whose home, runtime and configuration folders all lie in a scratch
 * folder, and talks to it through pactl. start() sets the address that pactl() uses, then polls
 * pactl() until the server answers. Call start() before pactl(), which has no address until then.
 */
#include "PrivateSoundServer.h"

#include "TestServices.h"

#include <QStandardPaths>
#include <QtTest>

PrivateSoundServer::~PrivateSoundServer()
{
    // Stopping here lets the server exit by itself first; QProcess's own destructor would kill it
    // outright.
    stop();
}

bool PrivateSoundServer::isAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty();
}

bool PrivateSoundServer::start(const QString& name, const QStringList& modules)
{
    const QString work = TestServices::scratchDir(name);
    const QString socket = work + QStringLiteral("/native");
    m_address = QStringLiteral("unix:") + socket;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), work);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), work);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), work + QStringLiteral("/config"));
    // An inherited PULSE_SERVER would point clients at another server.
    environment.remove(QStringLiteral("PULSE_SERVER"));
    // Off the session bus, where the shared server holds PulseAudio's name.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("DISPLAY"));
    // With -n the default script is not loaded, so the modules come from the -L options alone. The
    // idle time of -1 keeps the server running while no client is connected.
    QStringList arguments{QStringLiteral("-n"),
                          QStringLiteral("--daemonize=no"),
                          QStringLiteral("--exit-idle-time=-1"),
                          QStringLiteral("--use-pid-file=no"),
                          QStringLiteral("--log-target=stderr"),
                          QStringLiteral("--log-level=error"),
                          QStringLiteral("-L"),
                          QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket};
    for (const QString& module : modules)
        arguments << QStringLiteral("-L") << module;
    m_server.setProcessEnvironment(environment);
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start(QStringLiteral("pulseaudio"), arguments);
    // A started process may not have opened its socket yet, so readiness is judged by a successful
    // "pactl info".
    return m_server.waitForStarted(5000) &&
           QTest::qWaitFor([&] { return !pactl({QStringLiteral("info")}).isEmpty(); }, 20000);
}

void PrivateSoundServer::stop()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        // The server gets five seconds to end on request before it is killed.
        if (!m_server.waitForFinished(5000))
            m_server.kill();
    }
}

QString PrivateSoundServer::pactl(const QStringList& arguments) const
{
    QProcess process;
    process.start(QStringLiteral("pactl"), QStringList{QStringLiteral("-s"), m_address} + arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return {};
    const QString answer = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    // Commands that succeed silently give "ok", so that an empty result can only mean failure.
    return answer.isEmpty() ? QStringLiteral("ok") : answer;
}
