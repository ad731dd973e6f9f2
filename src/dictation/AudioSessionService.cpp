/*
 * Passes each configuration change of the monitor on to the onRouteChange callback; without a
 * monitor, nothing happens until notifyRouteChange is called directly, and without a callback the
 * change is just logged.
 */
#include "dictation/AudioSessionService.h"

#include "audio/AudioDeviceMonitor.h"
#include "log/Log.h"

TALVO_LOGGING_CATEGORY(lcAudioSessionService, "AudioSessionService");

AudioSessionService::AudioSessionService(AudioDeviceMonitor* monitor, QObject* parent)
    : QObject(parent)
{
    if (monitor)
        connect(monitor, &AudioDeviceMonitor::configurationChanged, this,
                &AudioSessionService::notifyRouteChange);
}

void AudioSessionService::notifyRouteChange()
{
    Log::console(lcAudioSessionService(), QStringLiteral("🎧 Audio route change detected"));
    if (onRouteChange)
        onRouteChange();
}
