#pragma once

#include "audio/CaptureSource.h"
#include "speech/SpeechDecoder.h"

#include <QObject>

#include <memory>

class AudioTranscriptionService;
class AuthenticationManager;
class ChatCreationService;
class ChatService;
class ChatWiring;
class DefaultModelLoader;
class DictationWiring;
class FolderManager;
class LLMManager;
class MeetingNoteManager;
class ModelDownloader;
class ModelInference;
class ModelLoader;
class NotificationCenter;
class PermissionManager;
class Scheduler;
class SleepWatcher;
class TextInsertionService;
class TokenManager;
class TranscriptionResultHandler;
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
    AuthenticationManager& auth() const { return *m_auth; }
    ModelInference& modelInference() const { return *m_inference; }
    ModelDownloader& modelDownloader() const { return *m_downloader; }
    LLMManager& llmManager() const { return *m_llm; }
    ModelLoader& modelLoader() const { return *m_modelLoader; }
    DefaultModelLoader& defaultModelLoader() const { return *m_defaultModelLoader; }
    WhisperManager& whisper() const { return *m_whisper; }
    TranscriptionResultHandler& transcriptRouter() const { return *m_results; }
    AudioTranscriptionService& transcription() const { return *m_transcription; }
    TextInsertionService& textInsertion() const { return *m_insertion; }
    MeetingNoteManager& meetingNotes() const { return *m_meetingNotes; }
    DictationWiring& dictation() const { return *m_dictation; }
    FolderManager& folders() const { return *m_folders; }
    WindowManager& windows() const { return *m_windows; }
    ChatService& chats() const { return *m_chats; }
    ChatCreationService& chatCreation() const { return *m_chatCreation; }

    // Clears what a fresh install would not have: every user default, the caches, the application data and
    // the account's keychain items. Runs before anything loads them.
    static void developmentReset(UserDefaults& defaults);

private:
    UserDefaults& m_defaults;
    Scheduler& m_scheduler;
    NotificationCenter& m_notifications;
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
    std::unique_ptr<AudioTranscriptionService> m_transcription;
    std::unique_ptr<TextInsertionService> m_insertion;
    std::unique_ptr<MeetingNoteManager> m_meetingNotes;
    std::unique_ptr<DictationWiring> m_dictation;
    std::unique_ptr<FolderManager> m_folders;
    std::unique_ptr<WindowManager> m_windows;
    std::unique_ptr<ChatService> m_chats;
    std::unique_ptr<ChatCreationService> m_chatCreation;
    std::unique_ptr<ChatWiring> m_chatWiring;
    std::unique_ptr<SleepWatcher> m_sleepWatcher;
};
