#pragma once

#include "Error.h"

#include <QString>

#include <optional>

// Failures of recording itself, each with one fixed message. They travel as `Error` values of the domain
// "AudioError" whose code is the case's number.
enum class AudioError
{
    microphoneNotGranted = 1,
    microphoneStopped,
    noRecordingFolder,
};

QString audioErrorMessage(AudioError error);
Error makeAudioError(AudioError error);
// The case an error stands for, when it is one of these.
std::optional<AudioError> audioErrorOf(const Error& error);
