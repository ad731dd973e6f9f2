#pragma once

#include "Error.h"

#include <QString>

#include <optional>

// Why a chat turn ended without an answer, each with one message. They travel as `Error` values of the
// domain "ChatService" whose code is the case's number.
enum class ChatServiceError
{
    noLocalModel = 1,
    emptyAnswer,
    cloudUnavailable,
};

QString chatServiceErrorMessage(ChatServiceError error);
Error makeChatServiceError(ChatServiceError error);
// The case an error stands for, when it is one of these.
std::optional<ChatServiceError> chatServiceErrorOf(const Error& error);
