#pragma once

#include "Error.h"

#include <QString>

#include <optional>

// Failures of the local speech model itself, each with one fixed message. They travel as `Error` values of
// the domain "WhisperError" whose code is the case's number. A recogniser run that fails reports in its own
// domain, "Recognizer", with the program's exit status as the code, so the two never collide.
enum class WhisperError
{
    modelNotReady = 1,
    modelNotPreloaded,
    noPrivateFolder,
    timedOut,
    // The disk the recogniser writes its output to is full: the phrase could not be transcribed.
    noRoom,
};

QString whisperErrorMessage(WhisperError error);
Error makeWhisperError(WhisperError error);
// The case an error stands for, when it is one of ours.
std::optional<WhisperError> whisperErrorOf(const Error& error);

// A recogniser run that ended with a failure: `exitStatus` is the program's status, -1 when it crashed.
Error makeRecognizerError(int exitStatus, const QString& output);
bool isRecognizerError(const Error& error);
