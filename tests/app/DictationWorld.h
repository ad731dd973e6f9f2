#pragma once

#include "TestServices.h"
#include "account/AuthenticationManager.h"
#include "account/TokenManager.h"
#include "account/UserProfile.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "dictation/AudioTranscriptionService.h"
#include "dictation/TranscriptionResultHandler.h"
#include "dictation/WhisperManager.h"
#include "input/TextInsertionService.h"
#include "keychain/MemoryKeychain.h"
#include "notifications/NotificationCenter.h"
#include "paths/AppPaths.h"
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
// account (signed in through a stored profile, or not), and the process-wide services the road uses —
// speech model, transcript router, transcription and text insertion — installed fresh.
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
        WhisperManager::setShared(whisper.get());
        router = std::make_unique<TranscriptionResultHandler>();
        TranscriptionResultHandler::setShared(router.get());
        transcription = std::make_unique<AudioTranscriptionService>(*whisper, *router);
        AudioTranscriptionService::setShared(transcription.get());
        insertion = std::make_unique<TextInsertionService>();
        TextInsertionService::setShared(insertion.get());
    }

    ~DictationWorld()
    {
        TextInsertionService::setShared(nullptr);
        insertion.reset();
        AudioTranscriptionService::setShared(nullptr);
        transcription.reset();
        TranscriptionResultHandler::setShared(nullptr);
        router.reset();
        WhisperManager::setShared(nullptr);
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
    std::unique_ptr<TokenManager> tokens;
    std::unique_ptr<AuthenticationManager> auth;
    std::unique_ptr<WhisperManager> whisper;
    std::unique_ptr<TranscriptionResultHandler> router;
    std::unique_ptr<AudioTranscriptionService> transcription;
    std::unique_ptr<TextInsertionService> insertion;
};
