/*
 * Locks and unlocks the login keyring through D-Bus calls to the Secret Service, and finds and
 * answers its question window through xdotool. The calls return before their effect is certain, so
 * lock() reads the Locked property back and unlock() polls it. unlock() joins the two halves: it
 * asks for a prompt over D-Bus, waits for its window, then types into it.
 */
#include "LoginKeyring.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QtTest>

namespace {

const QString service = QStringLiteral("org.freedesktop.secrets");
const QString collection = QStringLiteral("/org/freedesktop/secrets/collection/login");

// Gives the trimmed output; a failure, a timeout and a run that printed nothing all come back
// empty.
QString xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                  const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // Blocks for up to 20 seconds. An error or timeout comes back as a message of another type,
    // which is why callers test for ReplyMessage.
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 20000);
}

QVariant loginCollection()
{
    // Lock and Unlock take an array of object paths, hence a list for a single collection.
    return QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)});
}

} // namespace

namespace LoginKeyring {

bool letThePrompterShow()
{
    QProcess update;
    // Given only a variable's name, the tool passes on the value from its own environment, which
    // it inherits from this process.
    update.start(QStringLiteral("dbus-update-activation-environment"), {QStringLiteral("DISPLAY")});
    return update.waitForFinished(10000) && update.exitCode() == 0;
}

bool lock()
{
    const QDBusMessage reply =
        call(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
             QStringLiteral("Lock"), {loginCollection()});
    // A reply only shows that the request was handled, so the state itself is read back.
    return reply.type() == QDBusMessage::ReplyMessage && isLocked();
}

bool isLocked()
{
    const QDBusMessage reply =
        call(collection, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
             {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
    // Properties.Get wraps its value in a variant, which has to be unpacked before the boolean can
    // be read.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           qdbus_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
}

bool isAsking()
{
    return !xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                     QStringLiteral("^Unlock Login Keyring$")})
                .isEmpty();
}

void answer(bool unlock)
{
    // The question holds the keyboard: the keys reach it whichever window is active.
    if (unlock) {
        xdotool({QStringLiteral("type"), QStringLiteral("talvo-test")});
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    } else {
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    }
}

bool unlock()
{
    if (!isLocked())
        return true;
    // A question just answered or abandoned can still be on screen while it closes; the password typed
    // below must reach the new one.
    if (!QTest::qWaitFor([] { return !isAsking(); }, 20000))
        return false;
    // The Secret Service's own unlock: it hands back its question, which shows once asked for.
    const QDBusMessage reply =
        call(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
             QStringLiteral("Unlock"), {loginCollection()});
    // The two results are the collections unlocked at once and the path of a prompt; the path "/"
    // means no prompt is needed.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return false;
    const QString prompt = qdbus_cast<QDBusObjectPath>(reply.arguments().at(1)).path();
    if (prompt != QStringLiteral("/")) {
        call(prompt, QStringLiteral("org.freedesktop.Secret.Prompt"), QStringLiteral("Prompt"), {QString()});
        // The Prompt call does not wait for the window, and keys typed before it shows would go
        // elsewhere.
        if (!QTest::qWaitFor([] { return isAsking(); }, 20000))
            return false;
        answer(true);
    }
    // xdotool returns once the keys are sent, before the keyring has dealt with the password.
    return QTest::qWaitFor([] { return !isLocked(); }, 20000);
}

} // namespace LoginKeyring
