#pragma once

#include <QString>

// Where Talvo keeps its files. Everything can be redirected for tests with setRoots().
//
//   dataHome()      XDG data home (what other systems call Application Support)
//   appData()       <dataHome>/Talvo          chats, notes, templates, logs
//   whisperDir()    <dataHome>/Whisper        the speech model
//   modelServerModels()  <dataHome>/Talvo/ollama/models
//   caches()        <XDG cache home>/Talvo
//   runtimeDir()    a private per-user folder (mode 0700) for recordings and per-run scratch files
class AppPaths
{
public:
    struct Roots
    {
        QString dataHome;
        QString cacheHome;
        QString runtimeDir;
    };

    static QString dataHome();
    static QString appData();
    static QString whisperDir();
    static QString modelServerModels();
    static QString caches();
    // Created on first use with mode 0700; refused (empty string) when it exists with other owners or modes
    // that cannot be tightened.
    static QString runtimeDir();

    // Creates a folder (and its parents) if missing; returns false when it cannot.
    static bool ensureDir(const QString& path);

    static void setRoots(const Roots& roots);
    static void resetRoots();
};
