#pragma once

#include "audio/CaptureSource.h"
#include "speech/SpeechDecoder.h"

#include <QObject>

#include <memory>

class AudioDeviceMonitor;
class AudioManager;
class AudioProcessingQueueService;
class AudioTranscriptionService;
class AuthenticationManager;
class GlobalHotkeyManager;
class HotkeyManager;
class InjectedKeys;
class KeyInjector;
class PermissionManager;
class TextInsertionService;
class TranscriptionResultHandler;
class WhisperManager;

// Builds the dictation road of the application and owns what it builds: the recording coordinator with its
// panel, the segment queue and transcription, the transcript router with text insertion, and the global
// hotkeys with selection capture. Each neighbour meets the others through the small interface it declares;
// the adapters between them live here. The meeting-note manager is handed to the transcript router by the
// application entry, not here.
class DictationWiring : public QObject
{
    Q_OBJECT

public:
    // The long-lived services the road works with; the services object owns them.
    struct Services
    {
        AuthenticationManager& auth;
        PermissionManager& permissions;
        AudioDeviceMonitor& deviceMonitor;
        WhisperManager& whisper;
        TranscriptionResultHandler& results;
        AudioTranscriptionService& transcription;
        TextInsertionService& insertion;
        HotkeyManager& hotkeys;
        // The synthetic keys of the selection capture, and the record of them that the key listener reads.
        KeyInjector& keys;
        InjectedKeys& injectedKeys;
    };

    struct Options
    {
        // Whether to start the global key listener (false in tests without an X server).
        bool startHotkeys = true;
        // Where the recording coordinator's audio and speech detection come from; empty = the microphone and
        // PocketSphinx. Tests feed files.
        CaptureSourceFactory captureFactory;
        SpeechDecoderFactory decoderFactory;
    };

    DictationWiring(Services services, Options options, QObject* parent = nullptr);
    ~DictationWiring() override;

    // Starts listening for the hotkeys, and following which field of which program has the keyboard's focus
    // (focus changes are heard only once listened for, so the field a first phrase goes to is known only from
    // then on).
    void startListening();

    AudioManager& audioManager() const;
    // The line in which the recording coordinator's segments are transcribed.
    AudioProcessingQueueService& segmentQueue() const;
    // Null when Options::startHotkeys was false. Listens from `startListening` on.
    GlobalHotkeyManager* hotkeyManager() const;
    // At quit, first: nothing new is recorded, and a dictation being recorded is stopped.
    void stopBeforeQuit();
    // Phrases of a stopped dictation are still on their way to the window they were said in.
    bool isTypingLastPhrases() const;
    // At quit: a dictation being recorded is stopped; the phrases of the dictations stopped are typed, waited
    // for at most `waitLimit` seconds, and kept (and the person told where) when the wait ends first.
    void finishBeforeQuit(double waitLimit);

private:
    struct Parts;
    Services m_services;
    std::unique_ptr<Parts> m_parts;
};
