/*
 * Answers permission questions from a look at the sound system, a check for the speech model and,
 * for accessibility, a D-Bus property. Accessibility alone keeps state here: TrustState holds the
 * last known value, isAccessibilityTrusted() returns it while askInTheBackground() fetches a newer
 * one, and learn() tells the observer when the two differ. requestAccessibilityTrust() writes the
 * same property and records a success in that state. Opening settings tries candidate programs,
 * chosen by desktop name, until one starts.
 */
#include "system_permissions/LinuxPermissionProvider.h"

#include "audio/SoundModule.h"
#include "audio/SoundSystem.h"
#include "log/Log.h"
#include "speech/PocketSphinxDecoder.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>

TALVO_LOGGING_CATEGORY(lcLinuxPermissionProvider, "LinuxPermissionProvider");

namespace {

const QString a11yPath = QStringLiteral("/org/a11y/bus");
const QString a11yStatus = QStringLiteral("org.a11y.Status");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

int LinuxPermissionProvider::microphoneStatus()
{
    SoundSystem* sound = SoundModule::system();
    if (!sound)
        return 2; // The module's problem is in the log.
    if (!sound->hasMicrophone()) {
        Log::console(lcLinuxPermissionProvider(),
                     QStringLiteral("🎤 No microphone is available: the sound server (PulseAudio or PipeWire) "
                                    "is not running or offers no input device"));
        return 2;
    }
    return 3;
}

int LinuxPermissionProvider::speechRecognitionStatus()
{
    return PocketSphinxDecoder::isInstalled() ? 3 : 2;
}

void LinuxPermissionProvider::promptMicrophone(std::function<void(bool granted)> answer)
{
    // No consent prompt exists here; the answer is the device check.
    answer(microphoneStatus() == 3);
}

void LinuxPermissionProvider::promptSpeechRecognition(std::function<void(int status)> answer)
{
    answer(speechRecognitionStatus());
}

// What the bus last said, shared with the answers on their way so that they outlive nothing.
struct LinuxPermissionProvider::TrustState
{
    // Empty until the first answer, which is what makes isAccessibilityTrusted() wait for the bus
    // that one time.
    std::optional<bool> trusted;
    // Holds background questions to one at a time; cleared when the reply or its error arrives.
    bool asking = false;
    std::function<void(bool)> observer;

    void learn(bool value)
    {
        // An empty optional differs from both true and false, so a first value learned here counts
        // as a change. The value is stored before the observer runs, so an observer that asks
        // again reads the new one.
        const bool changed = trusted != value;
        trusted = value;
        if (changed && observer)
            observer(value);
    }
};

LinuxPermissionProvider::LinuxPermissionProvider(const QString& accessibilityBus)
    : m_accessibilityBus(accessibilityBus)
    , m_trust(std::make_shared<TrustState>())
    , m_requests(std::make_unique<QObject>())
{}

// Members go in reverse order of declaration: m_requests first, taking open switch requests with
// it, while m_trust still exists. Deleting it also needs the full QObject type, which the header
// only forward-declares.
LinuxPermissionProvider::~LinuxPermissionProvider() = default;

void LinuxPermissionProvider::observeAccessibilityTrust(std::function<void(bool trusted)> observer)
{
    m_trust->observer = std::move(observer);
}

bool LinuxPermissionProvider::isAccessibilityTrusted()
{
    if (!m_trust->trusted) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            // Stored directly rather than through learn(): the caller gets this value as the
            // result, so the observer is not told.
            m_trust->trusted = false;
            return false;
        }
        QDBusMessage get = QDBusMessage::createMethodCall(m_accessibilityBus, a11yPath, propertiesInterface,
                                                          QStringLiteral("Get"));
        get << a11yStatus << QStringLiteral("IsEnabled");
        const QDBusReply<QDBusVariant> reply = bus.call(get, QDBus::Block, kFirstAnswerMs);
        if (reply.isValid()) {
            m_trust->trusted = reply.value().variant().toBool();
            return *m_trust->trusted;
        }
        // A bus that is slow to start gives its answer later.
        m_trust->trusted = false;
    }
    // The value returned below predates this question: the reply comes through the event loop and
    // reaches only the observer and later calls.
    askInTheBackground();
    return *m_trust->trusted;
}

void LinuxPermissionProvider::askInTheBackground()
{
    if (m_trust->asking)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    m_trust->asking = true;
    QDBusMessage get = QDBusMessage::createMethodCall(m_accessibilityBus, a11yPath, propertiesInterface,
                                                      QStringLiteral("Get"));
    get << a11yStatus << QStringLiteral("IsEnabled");
    // Owned by the application, so a question still open when the program ends goes with it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(get, 2000), QCoreApplication::instance());
    // The watcher can outlive the provider, so it holds the state weakly: once the provider is
    // gone, lock() gives null and the reply is dropped.
    std::weak_ptr<TrustState> state = m_trust;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [state](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         const QDBusPendingReply<QDBusVariant> reply = *w;
                         if (const auto trust = state.lock()) {
                             trust->asking = false;
                             // A failed or timed-out question counts as untrusted, so it turns a
                             // remembered true into false and the observer hears of it.
                             trust->learn(!reply.isError() && reply.value().variant().toBool());
                         }
                     });
}

bool LinuxPermissionProvider::requestAccessibilityTrust(std::function<void(bool trusted)> settled)
{
    const bool trusted = isAccessibilityTrusted();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (trusted || !bus.isConnected()) {
        settled(trusted);
        return trusted;
    }
    QDBusMessage set = QDBusMessage::createMethodCall(m_accessibilityBus, a11yPath, propertiesInterface,
                                                      QStringLiteral("Set"));
    // Properties.Set takes the new value as a variant, so the boolean is wrapped in QDBusVariant;
    // a bare one would go out with a different signature.
    set << a11yStatus << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    // Parented to m_requests because the handler uses `this`: destroying the provider deletes the
    // watcher, and the handler never runs.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(set, 2000), m_requests.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [this, settled = std::move(settled)](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         if (w->isError()) {
                             Log::warning(lcLinuxPermissionProvider(),
                                          QStringLiteral("Could not switch the accessibility bus on: ") +
                                              w->error().message());
                             settled(false);
                             // The switch may have been flipped meanwhile by other hands.
                             askInTheBackground();
                             return;
                         }
                         // A successful reply is taken as the new state without reading the
                         // property back. The observer hears of the change before `settled` does.
                         m_trust->learn(true);
                         settled(true);
                     });
    return trusted;
}

QList<LinuxPermissionProvider::Command> LinuxPermissionProvider::settingsCommands(PermissionPane pane,
                                                                                  const QString& desktop)
{
    // The variable is a colon-separated list matched by whole entries: "ubuntu:GNOME" becomes
    // UBUNTU and GNOME, so the microphone pane gets gnome-control-center first and pavucontrol
    // second.
    const QStringList desktops = desktop.toUpper().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const bool kde = desktops.contains(QStringLiteral("KDE"));
    const bool gnomeLike = desktops.contains(QStringLiteral("GNOME")) ||
                           desktops.contains(QStringLiteral("UNITY")) ||
                           desktops.contains(QStringLiteral("BUDGIE"));
    QList<Command> commands;
    switch (pane) {
    case PermissionPane::microphone:
        if (kde)
            commands << Command{QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}};
        if (gnomeLike)
            commands << Command{QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}};
        // The PulseAudio volume control's input tab serves on any desktop.
        commands << Command{QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}};
        break;
    // With no general fallback, a desktop matching neither group gets an empty list and
    // openSettings() returns false.
    case PermissionPane::accessibility:
        if (kde)
            commands << Command{QStringLiteral("systemsettings"), {QStringLiteral("kcm_access")}};
        if (gnomeLike)
            commands << Command{QStringLiteral("gnome-control-center"), {QStringLiteral("universal-access")}};
        break;
    case PermissionPane::speechRecognition:
        // The speech model is a package, not a desktop setting: the application explains it instead.
        break;
    }
    return commands;
}

bool LinuxPermissionProvider::openSettings(PermissionPane pane)
{
    const QList<Command> commands = settingsCommands(pane, qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    for (const Command& command : commands) {
        const QString program = QStandardPaths::findExecutable(command.program);
        if (program.isEmpty())
            continue;
        // True means only that the program started, not that it showed the pane; a failed start
        // moves on to the next candidate.
        if (QProcess::startDetached(program, command.arguments))
            return true;
    }
    return false;
}
