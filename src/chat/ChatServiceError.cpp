/*
 * Packs a chat failure into a generic `Error` and recovers it on the other side, with the case's
 * number as the code and one shared domain as the mark.
 */
#include "chat/ChatServiceError.h"

namespace {
constexpr auto domain = "ChatService";
} // namespace

QString chatServiceErrorMessage(ChatServiceError error)
{
    switch (error) {
    case ChatServiceError::noLocalModel:
        return QStringLiteral("No local model selected");
    case ChatServiceError::emptyAnswer:
        return QStringLiteral("The model returned no answer.");
    case ChatServiceError::cloudUnavailable:
        return QStringLiteral("Cloud models are not available.");
    }
    return {};
}

Error makeChatServiceError(ChatServiceError error)
{
    return Error{QString::fromLatin1(domain), int(error), chatServiceErrorMessage(error)};
}

std::optional<ChatServiceError> chatServiceErrorOf(const Error& error)
{
    // Relies on the cases being numbered without gaps: codes 1 to 3 pass, 0 and 4 give nullopt.
    if (error.domain != QLatin1String(domain) || error.code < int(ChatServiceError::noLocalModel) ||
        error.code > int(ChatServiceError::cloudUnavailable))
        return std::nullopt;
    return ChatServiceError(error.code);
}
