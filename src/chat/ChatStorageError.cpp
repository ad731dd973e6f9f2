/*
 * Turns each chat file failure into an `Error` and recovers the case from such an `Error` later,
 * with the domain string and the case's number as the link between the two directions.
 */
#include "chat/ChatStorageError.h"

namespace {
constexpr auto domain = "ChatStorage";
} // namespace

QString chatStorageErrorMessage(ChatStorageError error, const QString& detail)
{
    switch (error) {
    case ChatStorageError::noDataFolder:
        return QStringLiteral("Could not find application support directory");
    case ChatStorageError::invalidChatId:
        return QStringLiteral("The chat id is not a valid identifier, so it is not used as a file name");
    case ChatStorageError::notAFolder:
        return QStringLiteral("Could not list the chats folder %1: it is not a folder").arg(detail);
    case ChatStorageError::folderNotCreated:
        return QStringLiteral("Could not create the chats folder %1").arg(detail);
    case ChatStorageError::damagedFileNotKept:
        return QStringLiteral("Could not keep the unreadable chat file %1 aside").arg(detail);
    case ChatStorageError::deleteFailed:
    case ChatStorageError::readFailed:
    case ChatStorageError::writeFailed:
        return detail;
    }
    // Reached only by a value that is none of the cases; without a default label, compilers can
    // warn about a new case left out above.
    return detail;
}

std::unexpected<Error> makeChatStorageError(ChatStorageError error, const QString& detail)
{
    return makeError(QString::fromLatin1(domain), int(error), chatStorageErrorMessage(error, detail));
}

std::optional<ChatStorageError> chatStorageErrorOf(const Error& error)
{
    // The bounds are the first and last cases, numbered 1 to 8 without gaps: code 8 gives
    // writeFailed, 0 or 9 gives none. A case added after writeFailed needs the upper bound moved.
    if (error.domain != QLatin1String(domain) || error.code < int(ChatStorageError::noDataFolder) ||
        error.code > int(ChatStorageError::writeFailed))
        return std::nullopt;
    return ChatStorageError(error.code);
}
