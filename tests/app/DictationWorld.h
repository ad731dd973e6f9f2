#pragma once

#include "TestServices.h"
#include "XServerKeys.h"
#include "account/AuthenticationManager.h"
#include "account/TokenManager.h"
#include "account/UserProfile.h"
#include "app/wiring/DictationWiring.h"
#include "audio/AudioDeviceMonitor.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "dictation/AudioTranscriptionService.h"
#include "dictation/TranscriptionResultHandler.h"
#include "dictation/WhisperManager.h"
#include "input/HotkeyManager.h"
#include "input/TextInsertionService.h"
#include "keychain/MemoryKeychain.h"
#include "notifications/NotificationCenter.h"
#include "paths/AppPaths.h"
#include "permissions/PermissionManager.h"
#include "system_permissions/LinuxPermissionProvider.h"
#include "web_auth/UrlOpener.h"

#include <QDir>
#include <QFile>
#include <QWidget>

#include <memory>

// Opens no browser: the tests sign in through a stored profile.
class NoBrowser : public UrlOpener
{
public:
    bool open(const QUrl&) override { return false; }
};

// A private world for the dictation road: its own folders, settings, notification centre and keychain, the
// account (signed in through a stored profile, or not), and the services the road is handed — the desktop's
// permissions and microphones, speech model, transcript router, transcription, text insertion, hotkeys and
// keys.
struct DictationWorld
{
    DictationWorld(const QString& name, bool signedIn)
        : root(TestServices::scratchDir(name))
        , defaults(root + QStringLiteral("/defaults.conf"))
    {
        QDir(root + QStringLiteral("/run")).removeRecursively();
        AppPaths::setRoots(
            {root + QStringLiteral("/data"), root + QStringLiteral("/cache"), root + QStringLiteral("/run")});
        UserDefaults::setShared(&defaults);
        NotificationCenter::setDefaultCenter(&notifications);
        Keychain::setShared(&keychain);
        if (signedIn) {
            UserProfile profile;
            profile.id = 42;
            profile.email = QStringLiteral("ada@example.org");
            profile.username = QStringLiteral("ada");
            profile.provider = QStringLiteral("google");
            profile.provider_id = QStringLiteral("g-42");
            profile.created_at = QStringLiteral("2024-01-01T00:00:00Z");
            defaults.set(DefaultsKeys::currentUserProfile, profile.toJson());
        }
        tokens = std::make_unique<TokenManager>();
        auth = std::make_unique<AuthenticationManager>(*tokens, browser);
    }

    // The speech model, router, transcription and insertion; the recogniser (when given) is used with an
    // installed model file.
    void startServices(const QString& recognizer = {})
    {
        if (!recognizer.isEmpty()) {
            defaults.setValue(QStringLiteral("recognizerPath"), recognizer);
            QDir().mkpath(AppPaths::whisperDir());
            QFile model(AppPaths::whisperDir() + QStringLiteral("/ggml-small.bin"));
            if (model.open(QIODevice::WriteOnly))
                model.write("model");
        }
        whisper = std::make_unique<WhisperManager>();
        router = std::make_unique<TranscriptionResultHandler>();
        transcription = std::make_unique<AudioTranscriptionService>(*whisper, *router);
        insertion = std::make_unique<TextInsertionService>(*keys);
        hotkeys = std::make_unique<HotkeyManager>(defaults);
        devices.start();
    }

    // The speech model and transcription as a new process has them: the recogniser runs of the old ones end
    // with them, and the new one checks its model afresh.
    void restartRecognition()
    {
        transcription.reset();
        whisper.reset();
        whisper = std::make_unique<WhisperManager>();
        transcription = std::make_unique<AudioTranscriptionService>(*whisper, *router);
    }

    // What a dictation road of this world is handed; startServices() must have run.
    DictationWiring::Services wiringServices()
    {
        return {.auth = *auth,
                .permissions = permissions,
                .deviceMonitor = devices,
                .whisper = *whisper,
                .results = *router,
                .transcription = *transcription,
                .insertion = *insertion,
                .hotkeys = *hotkeys,
                .keys = *keys,
                .injectedKeys = xServerKeys.injected};
    }

    ~DictationWorld()
    {
        hotkeys.reset();
        insertion.reset();
        transcription.reset();
        router.reset();
        whisper.reset();
        auth.reset();
        tokens.reset();
        Keychain::setShared(nullptr);
        NotificationCenter::setDefaultCenter(nullptr);
        UserDefaults::setShared(nullptr);
        AppPaths::resetRoots();
    }

    QStringList recordings() const
    {
        return QDir(AppPaths::runtimeDir()).entryList({QStringLiteral("recording_*.wav")}, QDir::Files);
    }

    QString root;
    UserDefaults defaults;
    NotificationCenter notifications;
    MemoryKeychain keychain;
    NoBrowser browser;
    PermissionManager permissions{std::make_unique<LinuxPermissionProvider>()};
    AudioDeviceMonitor devices;
    XServerKeys xServerKeys;
    // The keys that text insertion sends: the X server's, unless a test points this at its own before
    // startServices().
    KeyInjector* keys = &xServerKeys.injector;
    std::unique_ptr<TokenManager> tokens;
    std::unique_ptr<AuthenticationManager> auth;
    std::unique_ptr<WhisperManager> whisper;
    std::unique_ptr<TranscriptionResultHandler> router;
    std::unique_ptr<AudioTranscriptionService> transcription;
    std::unique_ptr<TextInsertionService> insertion;
    std::unique_ptr<HotkeyManager> hotkeys;
};
