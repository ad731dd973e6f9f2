/*
 * Loads the sound module once per process and keeps the outcome, whether a sound system or the
 * reason there is none. system() and problem() both go through loaded(), so whichever comes first
 * does the loading, and a failure is not tried again.
 */
#include "audio/SoundModule.h"

#include "LibraryFunctions.h"
#include "audio/SoundSystem.h"
#include "log/Log.h"

#include <atomic>

TALVO_LOGGING_CATEGORY(lcSoundModule, "SoundModule");

namespace {

// Set before loading begins, so it is true after a failed load too. Reading it does not trigger a
// load.
std::atomic<bool> askedFor{false};

struct LoadedModule
{
    SoundSystem* system = nullptr;
    QString problem;
};

QString modulePath()
{
    const QString named = qEnvironmentVariable("TALVO_SOUND_MODULE");
    if (!named.isEmpty())
        return named;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/talvo-sound.so");
}

const LoadedModule& loaded()
{
    static const LoadedModule module = [] {
        askedFor = true;
        LoadedModule result;
        LibraryFunctions file(modulePath());
        SoundSystemEntry entry = nullptr;
        file.find(entry, soundSystemEntryName);
        if (entry)
            result.system = entry();
        // The entry may be found and still return null; the library then reports no problem and a
        // fixed reason is given.
        if (!result.system) {
            const QString why =
                file.problem().isEmpty() ? QStringLiteral("it offers no sound system") : file.problem();
            result.problem = SoundModule::tr("The sound module could not be loaded: %1").arg(why);
            Log::warning(lcSoundModule(), result.problem);
        }
        return result;
    }();
    return module;
}

} // namespace

SoundSystem* SoundModule::system()
{
    return loaded().system;
}

QString SoundModule::problem()
{
    return loaded().problem;
}

bool SoundModule::wasAskedFor()
{
    return askedFor;
}
