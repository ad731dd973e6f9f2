/*
 * Turns the microphone failure cases into `Error` values with a fixed message and back again, so a
 * caller can recognise a case after it has travelled as a general error.
 */
#include "dictation/AudioError.h"

#include "permissions/PermissionManager.h"

#include <QCoreApplication>

namespace {
constexpr auto domain = "AudioError";
} // namespace

QString audioErrorMessage(AudioError error)
{
    switch (error) {
    case AudioError::microphoneNotGranted:
        return PermissionManager::explanation(PermissionPane::microphone);
    case AudioError::microphoneStopped:
        return QCoreApplication::translate("AudioManager",
                                           "The microphone stopped working and could not be restarted.");
    case AudioError::noRecordingFolder:
        return QCoreApplication::translate("AudioRecordingService",
                                           "The private folder for recordings is not available.");
    }
    // Reached only by a value outside the enumeration, which gets an empty message.
    return {};
}

Error makeAudioError(AudioError error)
{
    return Error{QString::fromLatin1(domain), int(error), audioErrorMessage(error)};
}

std::optional<AudioError> audioErrorOf(const Error& error)
{
    // The domain and both ends of the range are checked before the cast: code 2 gives
    // microphoneStopped, 0 or 4 gives nullopt.
    if (error.domain != QLatin1String(domain) || error.code < int(AudioError::microphoneNotGranted) ||
        error.code > int(AudioError::noRecordingFolder))
        return std::nullopt;
    return AudioError(error.code);
}
