/*
 * Turns the provider's permission states into answers for callers, logging the steps of each
 * request. A request reads the current status, then answers directly, prompts the user or opens
 * the matching settings, and delivers its result through onMain(). Microphone and speech
 * recognition share one set of status numbers: 0 leads to a prompt, 1 and 2 count as denied, 3 as
 * granted. When the provider cannot open a settings pane, openPane() emits a signal with a text
 * that tells the user what to do instead.
 */
#include "permissions/PermissionManager.h"

#include "log/Log.h"
#include "scheduler/Scheduler.h"

#include <QPointer>
#include <QThread>

#include <optional>

TALVO_LOGGING_CATEGORY(lcPermissionManager, "PermissionManager");

namespace {

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// Takes ownership of the provider, which must not be null, and passes its accessibility changes on
// as a signal. The guarded pointer drops a notice that arrives after the manager is gone.
PermissionManager::PermissionManager(std::unique_ptr<PermissionProvider> provider, QObject* parent)
    : QObject(parent)
    , m_provider(std::move(provider))
{
    QPointer<PermissionManager> self(this);
    m_provider->observeAccessibilityTrust([self](bool trusted) {
        if (self)
            Q_EMIT self->accessibilityPermissionChanged(trusted);
    });
}

// unique_ptr needs the complete provider type wherever this destructor is defined, in order to
// delete it.
PermissionManager::~PermissionManager() = default;

void PermissionManager::onMain(std::function<void()> fn, double delay)
{
    // Answers from the provider may come from any thread: hop to the main thread first, then let the
    // scheduler run the completion on a later turn.
    if (QThread::currentThread() == thread()) {
        Scheduler::shared().after(delay, this, std::move(fn));
        return;
    }
    // The delay starts once the queued call reaches the manager's thread, so time spent in the
    // event queue comes on top of it.
    QPointer<PermissionManager> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, fn = std::move(fn), delay]() mutable {
            if (self)
                Scheduler::shared().after(delay, self, std::move(fn));
        },
        Qt::QueuedConnection);
}

void PermissionManager::requestMicrophonePermission(Completion completion)
{
    Log::console(lcPermissionManager(), QStringLiteral("🎤 Requesting microphone permission..."));
    const int status = m_provider->microphoneStatus();
    Log::console(lcPermissionManager(), QStringLiteral("🎤 Current microphone status: %1").arg(status));
    switch (status) {
    case 1:
    case 2:
        Log::console(lcPermissionManager(),
                     QStringLiteral("🎤 Microphone permission previously denied, opening System Settings..."));
        // The settings are opened before the completion hears the refusal, so any
        // explanationNeeded signal is emitted first.
        onMain([this, completion] {
            openMicrophoneSettings();
            completion(false);
        });
        return;
    case 3:
        Log::console(lcPermissionManager(), QStringLiteral("🎤 Microphone already authorized"));
        onMain([completion] { completion(true); });
        return;
    case 0:
        Log::console(lcPermissionManager(),
                     QStringLiteral("🎤 Showing system microphone permission prompt..."));
        // The callback comes back with the user's answer, perhaps on another thread, hence the hop
        // through onMain(). A refusal here is only reported; the settings open on the next
        // request, if the status then reads as denied.
        m_provider->promptMicrophone([this, completion](bool granted) {
            Log::console(lcPermissionManager(),
                         QStringLiteral("🎤 User responded to microphone prompt: ") + yesNo(granted));
            onMain([completion, granted] { completion(granted); });
        });
        return;
    default:
        Log::console(lcPermissionManager(), QStringLiteral("🎤 Unknown microphone permission status"));
        onMain([completion] { completion(false); });
        return;
    }
}

void PermissionManager::requestSpeechRecognitionPermission(Completion completion)
{
    Log::console(lcPermissionManager(),
                 QStringLiteral("🗣️ Requesting speech recognition permission..."));
    const int status = m_provider->speechRecognitionStatus();
    Log::console(lcPermissionManager(),
                 QStringLiteral("🗣️ Current speech recognition status: %1").arg(status));
    switch (status) {
    case 1:
    case 2:
        Log::console(
            lcPermissionManager(),
            QStringLiteral("🗣️ Speech recognition previously denied, opening System Settings..."));
        onMain([this, completion] {
            openSpeechRecognitionSettings();
            completion(false);
        });
        return;
    case 3:
        Log::console(lcPermissionManager(), QStringLiteral("🗣️ Speech recognition already authorized"));
        onMain([completion] { completion(true); });
        return;
    case 0:
        Log::console(lcPermissionManager(),
                     QStringLiteral("🗣️ Showing system speech recognition prompt..."));
        m_provider->promptSpeechRecognition([this, completion](int newStatus) {
            Log::console(
                lcPermissionManager(),
                QStringLiteral("🗣️ User responded to speech recognition prompt: %1").arg(newStatus));
            // Unlike the microphone prompt, a refusal here opens the settings straight away. That
            // happens inside onMain(), so that the pane and the completion are both handled on the
            // manager's thread.
            onMain([this, completion, newStatus] {
                if (newStatus != 3) {
                    Log::console(
                        lcPermissionManager(),
                        QStringLiteral("🗣️ Speech recognition not granted, opening System Settings..."));
                    openSpeechRecognitionSettings();
                }
                completion(newStatus == 3);
            });
        });
        return;
    default:
        Log::console(lcPermissionManager(), QStringLiteral("🗣️ Unknown speech recognition status"));
        onMain([completion] { completion(false); });
        return;
    }
}

// Two events must both have happened before the completion runs: the provider's answer and the
// half-second timer. Whichever comes second calls finish(). An answer after 0.1 s is stored and
// delivered at 0.5 s; one after 2 s finds `due` already set and is delivered at once. Without an
// answer the completion stays pending.
void PermissionManager::requestAccessibilityPermission(Completion completion)
{
    Log::console(lcPermissionManager(), QStringLiteral("🔑 Requesting accessibility permission..."));
    Log::console(lcPermissionManager(), QStringLiteral("🔑 Current accessibility status: ") +
                                            yesNo(m_provider->isAccessibilityTrusted()));
    // The caller hears no sooner than half a second later, and no sooner than the desktop has answered the
    // request: a bus slower than that half second would otherwise read as a refusal.
    struct Request
    {
        // Empty means not answered yet, which is different from an answer of false.
        std::optional<bool> trusted;
        bool due = false;
    };
    // Shared by the provider's callback and the timer, both of which may run after this method has
    // returned.
    auto request = std::make_shared<Request>();
    QPointer<PermissionManager> self(this);
    auto finish = [self, request, completion] {
        if (!self)
            return;
        // finish() may read the answer without a check because both callers make sure it is there:
        // one has just stored it, the other tests for it.
        const bool trusted = *request->trusted;
        Log::console(lcPermissionManager(), QStringLiteral("🔑 New accessibility status: ") + yesNo(trusted));
        if (!trusted) {
            Log::console(lcPermissionManager(),
                         QStringLiteral("🔑 Permission not granted, opening System Settings..."));
            self->openAccessibilitySettings();
        }
        completion(trusted);
    };
    // The return value only says whether a prompt was shown and is used for the log; the decision
    // arrives through the callback. Should that run during this very call, `due` is still false
    // and the timer delivers the answer.
    const bool shown = m_provider->requestAccessibilityTrust([request, finish](bool trusted) {
        request->trusted = trusted;
        if (request->due)
            finish();
    });
    Log::console(lcPermissionManager(), QStringLiteral("🔑 Accessibility prompt shown: ") + yesNo(shown));
    onMain(
        [request, finish] {
            request->due = true;
            if (request->trusted)
                finish();
        },
        0.5);
}

void PermissionManager::checkMicrophonePermission(Completion completion)
{
    // Read at the time of the call, so the completion gets that status even if it changes before
    // delivery. Checking neither prompts nor opens settings.
    const bool granted = m_provider->microphoneStatus() == 3;
    onMain([completion, granted] { completion(granted); });
}

void PermissionManager::checkSpeechRecognitionPermission(Completion completion)
{
    const bool granted = m_provider->speechRecognitionStatus() == 3;
    onMain([completion, granted] { completion(granted); });
}

// Answers directly, without a completion: the provider is asked on the calling thread and nothing
// is scheduled.
bool PermissionManager::checkAccessibilityPermission()
{
    Log::console(lcPermissionManager(), QStringLiteral("🔑 PERMISSION: Checking accessibility permission"));
    const bool trusted = m_provider->isAccessibilityTrusted();
    Log::console(lcPermissionManager(),
                 QStringLiteral("🔑 PERMISSION: Accessibility permission status: ") + yesNo(trusted));
    return trusted;
}

int PermissionManager::microphoneStatus()
{
    return m_provider->microphoneStatus();
}

void PermissionManager::openMicrophoneSettings()
{
    openPane(PermissionPane::microphone);
}

void PermissionManager::openSpeechRecognitionSettings()
{
    openPane(PermissionPane::speechRecognition);
}

void PermissionManager::openAccessibilitySettings()
{
    openPane(PermissionPane::accessibility);
}

void PermissionManager::openPane(PermissionPane pane)
{
    // The explanation is the fallback for when the provider reports that it opened nothing; on
    // success no signal is sent.
    if (!m_provider->openSettings(pane))
        Q_EMIT explanationNeeded(pane, explanation(pane));
}

QString PermissionManager::explanation(PermissionPane pane)
{
    // Having no default case lets the compiler warn when a new pane lacks a text.
    switch (pane) {
    case PermissionPane::microphone:
        return tr("Talvo hears no microphone. Start the sound server (PulseAudio or PipeWire), connect a "
                  "microphone and choose it as the default input in your sound settings.");
    case PermissionPane::speechRecognition:
        return tr("Speech detection needs the English PocketSphinx model. Install the package "
                  "\"pocketsphinx-en-us\" with your package manager, then start the dictation again.");
    case PermissionPane::accessibility:
        return tr("Talvo inserts text through the desktop's accessibility service. Switch on assistive "
                  "technologies in your desktop's accessibility settings, then sign out and in again.");
    }
    // Reached only by a value outside the cases above, which yields an empty explanation.
    return {};
}
