#pragma once

#include <QCoreApplication>
#include <QString>

class SoundSystem;

// The sound module (talvo-sound.so beside the program, or the file TALVO_SOUND_MODULE names), loaded the
// first time the microphone is needed and kept for the rest of the process: Qt's sound system and the
// sound server's libraries are a large part of what a start would otherwise map.
class SoundModule
{
    Q_DECLARE_TR_FUNCTIONS(SoundModule)

public:
    // The module's sound system, or null when the module could not be loaded (told once in the log).
    static SoundSystem* system();
    // Why it could not be loaded, as a person reads it; empty when it was.
    static QString problem();
    // Whether anything has asked for the module yet.
    static bool wasAskedFor();
};
