/*
 * Builds Error values for two kinds of failure, told apart by their domain string, and recognises
 * them again from that domain. The enum's number travels as the code, so makeWhisperError and
 * whisperErrorOf are inverses.
 */
#include "dictation/WhisperError.h"

#include <QCoreApplication>

namespace {
constexpr auto domain = "WhisperError";
constexpr auto recognizerDomain = "Recognizer";
} // namespace

QString whisperErrorMessage(WhisperError error)
{
    switch (error) {
    case WhisperError::modelNotReady:
        return QCoreApplication::translate("WhisperManager", "Model is not ready");
    case WhisperError::modelNotPreloaded:
        return QCoreApplication::translate("WhisperManager", "Model not preloaded");
    case WhisperError::noPrivateFolder:
        return QCoreApplication::translate("WhisperManager", "No private folder for the recogniser's output");
    case WhisperError::timedOut:
        return QCoreApplication::translate("WhisperManager", "The recogniser was stopped before it finished");
    case WhisperError::noRoom:
        return QCoreApplication::translate("WhisperManager",
                                           "The disk is full: the recogniser's output could not be written");
    }
    // Reached only by a value outside the enum, since each case returns.
    return {};
}

Error makeWhisperError(WhisperError error)
{
    return Error{QString::fromLatin1(domain), int(error), whisperErrorMessage(error)};
}

std::optional<WhisperError> whisperErrorOf(const Error& error)
{
    // The bounds are the first and last enumerators, so a case added after noRoom is not
    // recognised until the upper bound follows it.
    if (error.domain != QLatin1String(domain) || error.code < int(WhisperError::modelNotReady) ||
        error.code > int(WhisperError::noRoom))
        return std::nullopt;
    return WhisperError(error.code);
}

Error makeRecognizerError(int exitStatus, const QString& output)
{
    // The program's raw output becomes part of the message, which matters to whoever logs it.
    return Error{QString::fromLatin1(recognizerDomain), exitStatus,
                 QCoreApplication::translate("WhisperManager", "Process failed: ") + output};
}

bool isRecognizerError(const Error& error)
{
    return error.domain == QLatin1String(recognizerDomain);
}
