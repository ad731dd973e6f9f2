/*
 * Creates the process's long-lived services in dependency order and hands each one references to
 * those made before it. Where two services need each other, the later one is attached through a
 * setter, and the destructor detaches it again. After construction, startWatchingTheDesktop() adds
 * the parts that listen to the system, and finishMeetingsBeforeQuit() has to run while everything
 * still stands. The destructor then takes the services down in an explicit order, users before
 * what they use.
 */
#include "app/AppServices.h"

#include "account/AuthUtils.h"
#include "account/AuthenticationManager.h"
#include "account/TokenManager.h"
#include "app/WindowManager.h"
#include "app/wiring/AllNotesContextSource.h"
#include "app/wiring/ChatWiring.h"
#include "app/wiring/DictationWiring.h"
#include "app/wiring/MeetingTailKeeper.h"
#include "app/wiring/MeetingWiring.h"
#include "audio/AudioDeviceMonitor.h"
#include "chat/ChatCreationService.h"
#include "chat/ChatService.h"
#include "chat/FolderManager.h"
#include "chat/LocalLLMChatService.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "dictation/AudioManager.h"
#include "dictation/AudioTranscriptionService.h"
#include "dictation/TranscriptionResultHandler.h"
#include "dictation/WhisperManager.h"
#include "input/HotkeyManager.h"
#include "input/TextInsertionService.h"
#include "keychain/Keychain.h"
#include "keys/InjectedKeys.h"
#include "keys/XTestKeyInjector.h"
#include "llm/DefaultModelLoader.h"
#include "llm/LLMManager.h"
#include "llm/ModelDownloader.h"
#include "llm/ModelInference.h"
#include "llm/ModelLoader.h"
#include "log/Log.h"
#include "meetings/MeetingNoteManager.h"
#include "meetings/MeetingNotesContextSource.h"
#include "notes/NoteChatPanelFactory.h"
#include "notes/NoteManager.h"
#include "notes/NoteStorage.h"
#include "notifications/NotificationCenter.h"
#include "paths/AppPaths.h"
#include "permissions/PermissionManager.h"
#include "scheduler/Scheduler.h"
#include "settings/LLMManagerModelService.h"
#include "settings/SpeedMetricsManager.h"
#include "system_permissions/LinuxPermissionProvider.h"
#include "templates/TemplateStorage.h"
#include "web_auth/UrlOpener.h"
#include "workspace/SleepWatcher.h"

#include <QDir>

TALVO_LOGGING_CATEGORY(lcAppServices, "TalvoApp")

namespace {
void app(const QString& line)
{
    Log::console(lcAppServices(), QStringLiteral("📱 APP: ") + line);
}
void say(const QString& line)
{
    Log::console(lcAppServices(), line);
}
} // namespace

AppServices::AppServices(Options options, QObject* parent)
    : QObject(parent)
    , m_defaults(UserDefaults::shared())
    , m_scheduler(Scheduler::shared())
    , m_notifications(NotificationCenter::defaultCenter())
{
    // A development start as a fresh install: nothing may have read the stored sign-in yet.
    if (m_defaults.get(DefaultsKeys::simulateFirstLaunch))
        developmentReset(m_defaults);
    app(QStringLiteral("Initializing core managers"));

    // Four services follow this pattern. The plain pointer is the one used everywhere, and the
    // owning pointer is filled only when the service is built here. A service passed in through
    // the options is never deleted by this class, so its owner must keep it alive longer than this
    // object.
    m_urlOpener = options.urlOpener;
    if (!m_urlOpener) {
        m_ownUrlOpener = std::make_unique<SystemUrlOpener>();
        m_urlOpener = m_ownUrlOpener.get();
    }
    m_permissions = options.permissions;
    if (!m_permissions) {
        m_ownPermissions = std::make_unique<PermissionManager>(std::make_unique<LinuxPermissionProvider>());
        m_permissions = m_ownPermissions.get();
    }
    m_tokens = options.tokens;
    if (!m_tokens) {
        m_ownTokens = std::make_unique<TokenManager>();
        m_tokens = m_ownTokens.get();
    }
    m_auth = options.auth;
    if (!m_auth) {
        // Uses the resolved pointers, so a sign-in built here also works with a token manager or
        // URL opener that was passed in.
        m_ownAuth = std::make_unique<AuthenticationManager>(*m_tokens, *m_urlOpener);
        m_auth = m_ownAuth.get();
    }

    m_inference = std::make_unique<ModelInference>();
    m_downloader = std::make_unique<ModelDownloader>();
    // The manager keeps to the inference and downloader made just above, and the two loaders below
    // build on it in turn. This chain is undone from its far end in the destructor.
    m_llm = std::make_unique<LLMManager>(*m_inference, *m_downloader);
    m_modelLoader = std::make_unique<ModelLoader>(*m_llm);
    m_defaultModelLoader = std::make_unique<DefaultModelLoader>(*m_modelLoader, *m_llm);

    m_whisper = std::make_unique<WhisperManager>();
    m_results = std::make_unique<TranscriptionResultHandler>();
    m_speedMetrics = std::make_unique<SpeedMetricsManager>(m_defaults, m_scheduler);
    // The results handler is older than the metrics but outlives them, so the destructor has to
    // clear this link before the metrics go.
    m_results->setSpeedMetrics(m_speedMetrics.get());
    m_localModels = std::make_unique<LLMManagerModelService>(*m_llm, *m_downloader);
    m_transcription = std::make_unique<AudioTranscriptionService>(*m_whisper, *m_results);
    // One record of the keys we send, shared by the injector and the key listener.
    m_injectedKeys = std::make_unique<InjectedKeys>();
    m_keyInjector = std::make_unique<XTestKeyInjector>(*m_injectedKeys);
    m_insertion = std::make_unique<TextInsertionService>(*m_keyInjector);
    m_deviceMonitor = std::make_unique<AudioDeviceMonitor>();
    m_hotkeys = std::make_unique<HotkeyManager>(m_defaults);
    // Dictation is given ten services by reference, so all of them must be ready by now and must
    // be destroyed after it. The two factories are moved out of the options and must not be read
    // from there afterwards.
    m_dictation = std::make_unique<DictationWiring>(
        DictationWiring::Services{.auth = *m_auth,
                                  .permissions = *m_permissions,
                                  .deviceMonitor = *m_deviceMonitor,
                                  .whisper = *m_whisper,
                                  .results = *m_results,
                                  .transcription = *m_transcription,
                                  .insertion = *m_insertion,
                                  .hotkeys = *m_hotkeys,
                                  .keys = *m_keyInjector,
                                  .injectedKeys = *m_injectedKeys},
        DictationWiring::Options{options.startHotkeys, std::move(options.captureFactory),
                                 std::move(options.decoderFactory)});

    // One folder manager for the whole process: chat creation, the windows and the tray use this one.
    m_folders = std::make_unique<FolderManager>();
    // The plain notes: one store (with its writer thread) and one manager, loading the stored notes now.
    m_noteStorage = std::make_unique<NoteStorage>();
    m_notes = std::make_unique<NoteManager>(*m_noteStorage, m_scheduler, m_folders.get());
    m_notesContext = std::make_unique<NotesContextSource>(*m_notes);
    m_notes->loadNotes();
    m_chats = std::make_unique<ChatService>();
    m_chatCreation = std::make_unique<ChatCreationService>(*m_chats);
    m_chatWiring =
        std::make_unique<ChatWiring>(*m_chats, *m_chatCreation, *m_folders, *m_modelLoader, *m_tokens);
    // The pop-out window's views send through the chat engine, so the windows come after it.
    m_windows = std::make_unique<WindowManager>(
        ChatUiContext{m_scheduler, m_notifications, m_defaults, m_folders.get(), m_chats.get(),
                      m_chatWiring->localChats().modelLoader(), &m_chatWiring->serverModels(), nullptr,
                      m_chatCreation.get()});
    // The windows are built with a pointer to chat creation, and chat creation needs the windows
    // to open chats. The setter closes that circle once both exist.
    m_chatCreation->setWindowOpener(m_windows.get());
    m_templates = std::make_unique<TemplateStorage>();

    say(QStringLiteral("🔄 TalvoApp: Creating MeetingNoteManager instance"));
    m_meetings = std::make_unique<MeetingWiring>(*m_dictation, *m_whisper, *m_auth, m_folders.get());
    m_meetingNotesContext = std::make_unique<MeetingNotesContextSource>(m_meetings->manager());
    m_allNotesContext = std::make_unique<AllNotesContextSource>(
        QList<const NoteContextSource*>{m_notesContext.get(), m_meetingNotesContext.get()});
    // Another late link: the combined source needs the meeting notes, which are made after the
    // windows.
    m_windows->setNoteContextSource(m_allNotesContext.get());
    say(QStringLiteral("🔄 TalvoApp: Connecting TranscriptionResultHandler to MeetingNoteManager"));
    m_results->setMeetingNoteManager(&m_meetings->manager());
    m_scheduler.after(1.0, this, [this] {
        say(QStringLiteral("🔄 TalvoApp: Re-verifying TranscriptionResultHandler connection"));
        m_results->setMeetingNoteManager(&m_meetings->manager());
    });
}

MeetingNoteManager& AppServices::meetingNotes() const
{
    return m_meetings->manager();
}

// Call after construction; the call returns early once the sleep watcher exists, so the listeners
// are started and the signals connected only once.
void AppServices::startWatchingTheDesktop()
{
    if (m_sleepWatcher)
        return;
    m_deviceMonitor->start();
    m_dictation->audioManager().refreshPermissions();
    m_dictation->startListening();
    m_sleepWatcher = std::make_unique<SleepWatcher>();
    // The handlers hold this bare pointer. That works because the destructor removes the sleep
    // watcher, the sender, well before the WhisperManager.
    WhisperManager* whisper = m_whisper.get();
    connect(m_sleepWatcher.get(), &SleepWatcher::willSleep, this,
            [whisper] { whisper->clearModelStateForSleep(); });
    connect(m_sleepWatcher.get(), &SleepWatcher::didWake, this, [whisper] { whisper->handleWake(); });
}

// Needs the dictation and the meetings still alive, so it must be called before this object is
// destroyed. The order is to stop recording, finish the meetings, then finish the dictation.
void AppServices::finishMeetingsBeforeQuit()
{
    // One window of time for everything said before the quit: a dictation's phrases go ahead of a meeting's
    // in the line, so they are mostly typed by the time the meeting's words are in.
    const double began = m_scheduler.uptime();
    // A dictation being recorded ends now, not after the meetings' wait: nothing is recorded while quit
    // waits.
    m_dictation->stopBeforeQuit();
    m_meetings->tails().finishBeforeQuit();
    // Dictation gets only what the steps above left of the shared limit. With a limit of 10
    // seconds and 4 already spent, it would be passed 6; if they overran the limit, the value is
    // negative.
    m_dictation->finishBeforeQuit(MeetingTailKeeper::quitWaitLimit - (m_scheduler.uptime() - began));
}

NoteContextSource& AppServices::allNotesContext() const
{
    return *m_allNotesContext;
}

LocalLLMChatService& AppServices::localChats() const
{
    return m_chatWiring->localChats();
}

// The resets are written out because the members' own reverse order would not do: the windows are
// declared before the meetings and the note sources, so they would be destroyed after the sources
// they point to.
AppServices::~AppServices()
{
    // The pop-out window first: its views were handed the notes of every kind, made after the windows.
    m_chatCreation->setWindowOpener(nullptr);
    m_windows.reset();
    // Gone before the WhisperManager, whose bare pointer its signal handlers hold.
    m_sleepWatcher.reset();
    // The router must not keep a pointer to the meeting notes it outlives.
    m_results->setMeetingNoteManager(nullptr);
    // The combined source goes first because it holds pointers to the meeting-note source and the
    // plain-note source, both removed further down.
    m_allNotesContext.reset();
    m_meetingNotesContext.reset();
    // The meetings were given the dictation, the WhisperManager and the folders, so they go while
    // all three still exist.
    m_meetings.reset();
    m_templates.reset();
    // Chat wiring refers to the chat creation, the chats, the folders and the model loader, so it
    // leads this group.
    m_chatWiring.reset();
    m_chatCreation.reset();
    m_chats.reset();
    m_notesContext.reset();
    // The note manager works on the store and the folders, so it must be gone before either of
    // them.
    m_notes.reset();
    // Writes still queued reach the disk before the store goes.
    m_noteStorage.reset();
    // Can go only now: the windows, meetings, chat wiring and notes were all given this manager.
    m_folders.reset();
    // Comes before the hotkeys, device monitor, text insertion, key services, transcription,
    // results handler and WhisperManager, to all of which it was given references.
    m_dictation.reset();
    m_hotkeys.reset();
    m_deviceMonitor.reset();
    m_insertion.reset();
    m_keyInjector.reset();
    m_injectedKeys.reset();
    m_transcription.reset();
    m_localModels.reset();
    // The metrics are destroyed one step before the handler that points at them, so the link is
    // cut first.
    m_results->setSpeedMetrics(nullptr);
    m_speedMetrics.reset();
    m_results.reset();
    m_whisper.reset();
    // From the outside in: the default loader uses the model loader, which uses the manager, which
    // uses the downloader and the inference.
    m_defaultModelLoader.reset();
    m_modelLoader.reset();
    m_llm.reset();
    m_downloader.reset();
    m_inference.reset();
    // For a service that was passed in, the owning pointer is empty and the reset does nothing.
    // The sign-in goes before the token manager and the URL opener it was built with.
    m_ownAuth.reset();
    m_ownTokens.reset();
    m_ownPermissions.reset();
    m_ownUrlOpener.reset();
}

// Must run before any service reads its stored state, which is why the constructor calls it ahead
// of building them.
void AppServices::developmentReset(UserDefaults& defaults)
{
    app(QStringLiteral("Simulating fresh install"));
    defaults.clear();
    defaults.sync();
    // Both directories are removed whole, not just emptied. The application data directory is made
    // again later, when the AppDelegate is constructed.
    QDir(AppPaths::caches()).removeRecursively();
    QDir(AppPaths::appData()).removeRecursively();
    (void)Keychain::shared().removeAll(AuthUtils::serviceName());
    defaults.set(DefaultsKeys::hasCompletedOnboarding, false);
    defaults.set(DefaultsKeys::showOnboardingInDevMode, true);
    // The clear() above also wiped this switch. Setting it again makes the next start reset too,
    // until someone turns it off.
    defaults.set(DefaultsKeys::simulateFirstLaunch, true);
}
