#pragma once

#include "audio/CaptureSource.h"
#include "speech/SpeechDecoder.h"

#include <QObject>

#include <memory>

class AllNotesContextSource;
class AudioDeviceMonitor;
class AudioTranscriptionService;
class AuthenticationManager;
class ChatCreationService;
class ChatService;
class ChatWiring;
class DefaultModelLoader;
class DictationWiring;
class FolderManager;
class HotkeyManager;
class InjectedKeys;
class KeyInjector;
class LLMManager;
class LocalLLMChatService;
class LocalModelService;
class MeetingNoteManager;
class MeetingNotesContextSource;
class MeetingWiring;
class ModelDownloader;
class ModelInference;
class ModelLoader;
class NoteManager;
class NoteStorage;
class NoteContextSource;
class NotesContextSource;
class NotificationCenter;
class PermissionManager;
class Scheduler;
class SpeedMetricsManager;
class SleepWatcher;
class TemplateStorage;
class TextInsertionService;
class TokenManager;
class TranscriptionResultHandler;
class UrlOpener;
class UserDefaults;
class WhisperManager;
class WindowManager;

// The one owner of every long-lived service of the process. Members are built in the order they are
// declared, each from the ones before it, and installed as the process instance where a `shared()` forward
// exists; they go in reverse order, so each goes before what it uses. Tests build one with their own
// account, permissions and audio sources.
class AppServices : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        // Whether to start the global key listener (false in tests without an X server).
        bool startHotkeys = true;
        // Services a test provides; null ones are built here.
        TokenManager* tokens = nullptr;
        AuthenticationManager* auth = nullptr;
        PermissionManager* permissions = nullptr;
        // Where web addresses open; null = the desktop's browser.
        UrlOpener* urlOpener = nullptr;
        // Where recordings and speech detection come from; empty = the microphone and PocketSphinx.
        CaptureSourceFactory captureFactory;
        SpeechDecoderFactory decoderFactory;
    };

    explicit AppServices(Options options, QObject* parent = nullptr);
    ~AppServices() override;

    UserDefaults& defaults() const { return m_defaults; }
    Scheduler& scheduler() const { return m_scheduler; }
    NotificationCenter& notifications() const { return m_notifications; }
    PermissionManager& permissions() const { return *m_permissions; }
    TokenManager& tokens() const { return *m_tokens; }
    UrlOpener& urlOpener() const { return *m_urlOpener; }
    AuthenticationManager& auth() const { return *m_auth; }
    ModelInference& modelInference() const { return *m_inference; }
    ModelDownloader& modelDownloader() const { return *m_downloader; }
    LLMManager& llmManager() const { return *m_llm; }
    ModelLoader& modelLoader() const { return *m_modelLoader; }
    DefaultModelLoader& defaultModelLoader() const { return *m_defaultModelLoader; }
    WhisperManager& whisper() const { return *m_whisper; }
    TranscriptionResultHandler& transcriptRouter() const { return *m_results; }
    // The speaking-speed statistics that dictation feeds and the settings overview shows.
    SpeedMetricsManager& speedMetrics() const { return *m_speedMetrics; }
    // The local-model settings' view of the model server and the downloader.
    LocalModelService& localModels() const { return *m_localModels; }
    AudioTranscriptionService& transcription() const { return *m_transcription; }
    TextInsertionService& textInsertion() const { return *m_insertion; }
    // The configured hotkeys, which the key listener follows and the settings edit.
    HotkeyManager& hotkeys() const { return *m_hotkeys; }
    DictationWiring& dictation() const { return *m_dictation; }
    FolderManager& folders() const { return *m_folders; }
    NoteStorage& noteStorage() const { return *m_noteStorage; }
    NoteManager& notes() const { return *m_notes; }
    // The notes and the meeting notes, for the composers' note pickers.
    NoteContextSource& allNotesContext() const;
    WindowManager& windows() const { return *m_windows; }
    ChatService& chats() const { return *m_chats; }
    ChatCreationService& chatCreation() const { return *m_chatCreation; }
    // The local chat back end, which the meeting-note page also asks for summaries.
    LocalLLMChatService& localChats() const;
    TemplateStorage& templates() const { return *m_templates; }
    MeetingWiring& meetings() const { return *m_meetings; }
    MeetingNoteManager& meetingNotes() const;
    // At quit: a meeting's last words still being transcribed are waited for, or kept for the next start; a
    // stopped dictation's phrases are waited for and typed, or kept and the person told where.
    void finishMeetingsBeforeQuit();
    // What the first screen does not need, started after its first frame: following the microphones coming
    // and going (with the dictation's permissions), the dictation's hotkeys and the focused field of other
    // programs, and the system going to sleep. Each connects to a server (the sound server through the sound
    // module, the X server, the accessibility bus, the system bus) and waits for its answers.
    void startWatchingTheDesktop();
    AudioDeviceMonitor& deviceMonitor() const { return *m_deviceMonitor; }

    // Clears what a fresh install would not have: every user default, the caches, the application data and
    // the account's keychain items. Runs before anything loads them.
    static void developmentReset(UserDefaults& defaults);

private:
    UserDefaults& m_defaults;
    Scheduler& m_scheduler;
    NotificationCenter& m_notifications;
    std::unique_ptr<UrlOpener> m_ownUrlOpener;
    UrlOpener* m_urlOpener = nullptr;
    std::unique_ptr<PermissionManager> m_ownPermissions;
    PermissionManager* m_permissions = nullptr;
    std::unique_ptr<TokenManager> m_ownTokens;
    TokenManager* m_tokens = nullptr;
    std::unique_ptr<AuthenticationManager> m_ownAuth;
    AuthenticationManager* m_auth = nullptr;
    std::unique_ptr<ModelInference> m_inference;
    std::unique_ptr<ModelDownloader> m_downloader;
    std::unique_ptr<LLMManager> m_llm;
    std::unique_ptr<ModelLoader> m_modelLoader;
    std::unique_ptr<DefaultModelLoader> m_defaultModelLoader;
    std::unique_ptr<WhisperManager> m_whisper;
    std::unique_ptr<TranscriptionResultHandler> m_results;
    std::unique_ptr<SpeedMetricsManager> m_speedMetrics;
    std::unique_ptr<LocalModelService> m_localModels;
    std::unique_ptr<AudioTranscriptionService> m_transcription;
    std::unique_ptr<InjectedKeys> m_injectedKeys;
    std::unique_ptr<KeyInjector> m_keyInjector;
    std::unique_ptr<TextInsertionService> m_insertion;
    std::unique_ptr<AudioDeviceMonitor> m_deviceMonitor;
    std::unique_ptr<HotkeyManager> m_hotkeys;
    std::unique_ptr<DictationWiring> m_dictation;
    std::unique_ptr<FolderManager> m_folders;
    std::unique_ptr<NoteStorage> m_noteStorage;
    std::unique_ptr<NoteManager> m_notes;
    std::unique_ptr<NotesContextSource> m_notesContext;
    std::unique_ptr<ChatService> m_chats;
    std::unique_ptr<ChatCreationService> m_chatCreation;
    std::unique_ptr<ChatWiring> m_chatWiring;
    std::unique_ptr<WindowManager> m_windows;
    std::unique_ptr<TemplateStorage> m_templates;
    std::unique_ptr<MeetingWiring> m_meetings;
    std::unique_ptr<MeetingNotesContextSource> m_meetingNotesContext;
    std::unique_ptr<AllNotesContextSource> m_allNotesContext;
    std::unique_ptr<SleepWatcher> m_sleepWatcher;
};
