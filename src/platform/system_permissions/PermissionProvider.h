#pragma once

#include <functional>

// The three privacy permissions dictation needs, as the desktop answers them. Status numbers follow one
// table for every permission kind: 0 not determined, 1 and 2 refused (restricted or denied), 3 authorised;
// anything else is unrecognised.
enum class PermissionPane
{
    microphone,
    speechRecognition,
    accessibility
};

class PermissionProvider
{
public:
    virtual ~PermissionProvider() = default;

    virtual int microphoneStatus() = 0;
    virtual int speechRecognitionStatus() = 0;
    // Asks the user; `answer` may be called on any thread.
    virtual void promptMicrophone(std::function<void(bool granted)> answer) = 0;
    virtual void promptSpeechRecognition(std::function<void(int status)> answer) = 0;

    // May answer from what it last learned, without waiting for the desktop; a later answer that differs is
    // announced to the observer.
    virtual bool isAccessibilityTrusted() = 0;
    virtual void observeAccessibilityTrust(std::function<void(bool trusted)> observer) { (void)observer; }
    // Asks for accessibility trust; answers whether the process is trusted at the moment of asking. `settled`
    // is called once, on the main thread, with the trust the request ended in: at once when that is known
    // already, else when the desktop has answered. It is never called once the provider is gone.
    virtual bool requestAccessibilityTrust(std::function<void(bool trusted)> settled) = 0;

    // Opens the desktop's settings for the permission; false when the desktop has no such place.
    virtual bool openSettings(PermissionPane pane) = 0;
};
