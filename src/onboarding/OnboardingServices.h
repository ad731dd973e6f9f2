#pragma once

#include <QString>

#include <functional>

class AudioManager;
class AuthenticationManager;
class GlobalHotkeyManager;
class NotificationCenter;
class PermissionManager;
class TextInsertionService;
class Scheduler;
class UrlOpener;
class UserDefaults;
class WhisperManager;

// What the first-run guide and its pages work with, handed over by the application that owns them all.
struct OnboardingServices
{
    AuthenticationManager& auth;
    UserDefaults& defaults;
    Scheduler& scheduler;
    NotificationCenter& notifications;
    PermissionManager& permissions;
    WhisperManager& whisper;
    // Opens the desktop's settings and web pages.
    UrlOpener& opener;
    // The application's recording coordinator; null where none runs (tests of single pages).
    AudioManager* audio = nullptr;
    // The global key listener; null without an X11 session.
    GlobalHotkeyManager* hotkeys = nullptr;
    // Where dictated text is typed; the quick test points it at its own field.
    TextInsertionService* insertion = nullptr;
    // The speech recogniser's path, empty when none is installed; absent = one is there.
    std::function<QString()> findRecognizer;
};
