/*
 * Tells whether the desktop services that tests need can be reached, and finds the folders they
 * work in from the environment.
 */
#include "TestServices.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>

namespace TestServices {

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

bool hasSessionBus()
{
    return QDBusConnection::sessionBus().isConnected();
}

bool hasSecretService()
{
    // Without a connection interface() is null, so the connection is checked before the bus is
    // asked.
    if (!hasSessionBus())
        return false;
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.secrets"));
}

bool hasPulseAudio()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return pactl.waitForFinished(3000) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
}

bool hasAccessibilityBus()
{
    if (!hasSessionBus())
        return false;
    const QString name = QStringLiteral("org.a11y.Bus");
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    // The accessibility bus may be started only when first asked for, so a name the session bus
    // can activate counts as present.
    return bus->isServiceRegistered(name) || bus->activatableServiceNames().value().contains(name);
}

QString buildDir()
{
    const QString dir = qEnvironmentVariable("TALVO_BUILD_DIR");
    return dir.isEmpty() ? QCoreApplication::applicationDirPath() : dir;
}

QString sourceDir()
{
    return qEnvironmentVariable("TALVO_SOURCE_DIR");
}

QString scratchDir(const QString& name)
{
    // The path depends on the name alone: a second call with the same name empties the folder the
    // first one handed out, so tests that run together need different names.
    const QString path = buildDir() + QStringLiteral("/test-scratch/") + name;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

} // namespace TestServices
